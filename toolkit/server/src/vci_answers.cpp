/*
 * Reduces the answers of a device search to one per serial number. The results point into the
 * caller's array, which must outlive them.
 */
#include "tkserver/vci_answers.h"

#include <cstdlib>
#include <cstring>

namespace tk {
namespace {

constexpr int32_t kDiscoveryWlan = 2;

} // namespace

int32_t TkAnswerSerial(const VciDeviceAnswer& answer) {
    // The extra byte ends the text even when the serial fills its whole field. A serial without
    // leading digits yields 0.
    char text[sizeof answer.serial + 1];
    std::memcpy(text, answer.serial, sizeof answer.serial);
    text[sizeof answer.serial] = 0;
    return int32_t(std::strtol(text, nullptr, 10));
}

std::vector<const VciDeviceAnswer*> TkOneAnswerPerVci(const VciDeviceAnswer* answers,
                                                      int32_t count) {
    std::vector<const VciDeviceAnswer*> kept;
    for (int32_t i = 0; answers && i < count; ++i) {
        const VciDeviceAnswer& a = answers[i];
        const int32_t serial = TkAnswerSerial(a);
        bool dropped = false;
        for (const VciDeviceAnswer*& k : kept) {
            if (TkAnswerSerial(*k) != serial) continue;
            // An answer by another medium replaces a WLAN one in the same slot, keeping the order
            // of first appearance.
            if (k->discoveryMedium == kDiscoveryWlan && a.discoveryMedium != kDiscoveryWlan) k = &a;
            dropped = true;
            break;
        }
        if (!dropped) kept.push_back(&a);
    }
    return kept;
}

const VciDeviceAnswer* TkAnswerOfVci(const VciDeviceAnswer* answers, int32_t count,
                                     int32_t serial) {
    const std::vector<const VciDeviceAnswer*> vcis = TkOneAnswerPerVci(answers, count);
    // Null as soon as two different serials answered, even if one of them is the wanted one.
    return vcis.size() == 1 && TkAnswerSerial(*vcis[0]) == serial ? vcis[0] : nullptr;
}

} // namespace tk
