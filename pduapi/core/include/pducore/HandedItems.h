// The items the library handed to the application and that were not given back yet, with the
// item type each had when it left. PDUDestroyItem frees only these, by that type, so a pointer
// the library never handed out, an item given back twice or an item whose type word was
// overwritten is refused without being read.
#pragma once
#include <cstdint>
#include <mutex>
#include <map>

#include <pduapi/pdu_api.h>

namespace pdu {

class CHandedItems {
  public:
    // Lives as long as the library: items stay the application's across PDUDestruct.
    static CHandedItems& instance();

    // Notes an item that goes to the application now (null is ignored); the library built it,
    // so its item type is read here.
    void add(const void* item);
    // The item type an outstanding item had when handed out; false for any other pointer.
    bool typeOf(const void* item, uint32_t& itemType) const;
    // Takes an outstanding item back; false (and nothing changes) for any other pointer.
    bool take(const void* item, uint32_t& itemType);
    size_t outstanding() const;

  private:
    mutable std::mutex lock_;
    std::map<const void*, uint32_t> items_; // no heap left once all are back
};

// Notes *out as handed out when there is one; gives back `result`.
template <class T> T_PDU_ERROR handOut(T_PDU_ERROR result, T** out) {
    if (out && *out) CHandedItems::instance().add(*out);
    return result;
}

} // namespace pdu
