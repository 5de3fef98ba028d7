// Putting an event item on an owner's event queue: the same rule for the API object's system
// queue, a module's queue and a link's queue. A change from empty to not empty raises
// PDU_EVT_DATA_AVAILABLE once; a full queue raises PDU_EVT_DATA_LOST; an item that is not
// queued is destroyed.
#pragma once
#include <cstdint>

#include <pduapi/pdu_api.h>

#include "pducore/Event.h"
#include "pducore/ItemQueue.h"
#include "pducore/Logger.h"

namespace pdu {

struct EventQueueLines {
    const char* oldestDropped; // "%02X" of the queue result
    const char* newDropped;
    const char* failed;
    const char* queuedWithCallback; // null: no line
};

extern const EventQueueLines kSystemEventLines;
extern const EventQueueLines kModuleEventLines;
extern const EventQueueLines kLinkEventLines;

// `raise(event type)` queues the owner's callback. `linkKey` marks the owner's log lines.
template <class Raise>
bool putEventItem(CItemQueue<CEvent>* queue, CEvent* event, const EventQueueLines& lines,
                  uint32_t linkKey, Raise raise) {
    if (!queue || !event) {
        delete event;
        return false;
    }
    CLogger& log = CLogger::getInstance();
    const bool wasEmpty = queue->isEmpty();
    const uint8_t r = queue->push(event);
    bool queued = false;
    switch (r) {
    case kQueueOk:
        if (wasEmpty && !queue->isEmpty()) {
            raise(PDU_EVT_DATA_AVAILABLE);
            if (lines.queuedWithCallback)
                log.logForLink(kLevelDebug, linkKey, "%s", lines.queuedWithCallback);
        }
        queued = true;
        break;
    case kQueueOldestDropped:
        raise(PDU_EVT_DATA_LOST);
        log.logForLink(kLevelWarning, linkKey, lines.oldestDropped, r);
        queued = true;
        break;
    case kQueueFull:
        raise(PDU_EVT_DATA_LOST);
        log.logForLink(kLevelWarning, linkKey, lines.newDropped, r);
        break;
    case kQueueNotWritable:
        log.logForLink(kLevelTrace, linkKey, "Event item queue locked, item discarded");
        break;
    default:
        log.logForLink(kLevelError, linkKey, lines.failed, r);
        break;
    }
    if (!queued) delete event;
    return queued;
}

} // namespace pdu
