// vxverload: the two questions the toolkit asks the version component (the tester's language
// code and its hardware identifier). Callers load the library by name at run time and look the
// functions up by name, so a PC without the version component still runs the toolkit.
//
// The two functions are exported under their plain C names; of the class CPodVersionInterface
// the constructors, the assignment and the virtual table are exported under the compiler's own
// (Itanium C++ ABI) names: there are no MSVC decorated names in this library.
#pragma once
#include <cstdint>

#define VXVERLOAD_API __attribute__((visibility("default")))
#define VXVERLOAD_LOCAL __attribute__((visibility("hidden")))

extern "C" {
// The language code, lower-cased, into buffer (at most size - 1 characters and a zero);
// its length, 0 when there is none, it does not fit, or buffer is null or size below 1.
VXVERLOAD_API int32_t VersionGetLanguage(char* buffer, int32_t size);
// The tester's hardware identifier, unchanged, on the same terms.
VXVERLOAD_API int32_t VersionGetLicenseHardwareId(char* buffer, int32_t size);
}

// The component's interface class: 32 virtual slots, of which 0 to 30 are pure and 31 answers
// 1. Nothing in this system calls it; it is kept for callers that expect the class.
class VXVERLOAD_API CPodVersionInterface {
  public:
    CPodVersionInterface();
    CPodVersionInterface(const CPodVersionInterface& other);
    CPodVersionInterface& operator=(const CPodVersionInterface& other);

    virtual void Reserved00() = 0;
    virtual void Reserved01() = 0;
    virtual void Reserved02() = 0;
    virtual void Reserved03() = 0;
    virtual void Reserved04() = 0;
    virtual void Reserved05() = 0;
    virtual void Reserved06() = 0;
    virtual void Reserved07() = 0;
    virtual void Reserved08() = 0;
    virtual void Reserved09() = 0;
    virtual void Reserved10() = 0;
    virtual void Reserved11() = 0;
    virtual void Reserved12() = 0;
    virtual void Reserved13() = 0;
    virtual void Reserved14() = 0;
    virtual void Reserved15() = 0;
    virtual void Reserved16() = 0;
    virtual void Reserved17() = 0;
    virtual void Reserved18() = 0;
    virtual void Reserved19() = 0;
    virtual void Reserved20() = 0;
    virtual void Reserved21() = 0;
    virtual void Reserved22() = 0;
    virtual void Reserved23() = 0;
    virtual void Reserved24() = 0;
    virtual void Reserved25() = 0;
    virtual void Reserved26() = 0;
    virtual void Reserved27() = 0;
    virtual void Reserved28() = 0;
    virtual void Reserved29() = 0;
    virtual void Reserved30() = 0;
    // The one slot with a body: takes three arguments and answers 1. Reached through the
    // virtual table only.
    VXVERLOAD_LOCAL virtual int32_t Acknowledge(void* first, void* second, void* third);
};
