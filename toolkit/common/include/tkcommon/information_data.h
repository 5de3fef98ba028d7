// The interface object of update information: three numbers and two texts (BSTR) behind get
// and put operations in a fixed slot order. Every operation returns 0; a get with a null
// destination does nothing; a get hands out the object's own string, not a copy.
#pragma once
#include "platform/bstr.h"

#include <cstdint>

namespace tk {

class IInformationData {
  public:
    virtual int32_t GetNumber1(int32_t* out) = 0;
    virtual int32_t PutNumber1(int32_t value) = 0;
    virtual int32_t GetText1(plat::BSTR* out) = 0;
    virtual int32_t PutText1(const char* text) = 0;
    virtual int32_t GetNumber2(int32_t* out) = 0;
    virtual int32_t PutNumber2(int32_t value) = 0;
    virtual int32_t GetText2(plat::BSTR* out) = 0;
    virtual int32_t PutText2(const char* text) = 0;
    virtual int32_t GetNumber3(int32_t* out) = 0;
    virtual int32_t PutNumber3(int32_t value) = 0;

  protected:
    virtual ~IInformationData() = default;
};

class CInformationData : public IInformationData {
  public:
    CInformationData() = default;
    ~CInformationData() override { Clear(); }
    CInformationData(const CInformationData&) = delete;
    CInformationData& operator=(const CInformationData&) = delete;

    int32_t GetNumber1(int32_t* out) override { return get(number1_, out); }
    int32_t PutNumber1(int32_t value) override { return put(number1_, value); }
    int32_t GetText1(plat::BSTR* out) override { return get(text1_, out); }
    int32_t PutText1(const char* text) override { return put(text1_, text); }
    int32_t GetNumber2(int32_t* out) override { return get(number2_, out); }
    int32_t PutNumber2(int32_t value) override { return put(number2_, value); }
    int32_t GetText2(plat::BSTR* out) override { return get(text2_, out); }
    int32_t PutText2(const char* text) override { return put(text2_, text); }
    int32_t GetNumber3(int32_t* out) override { return get(number3_, out); }
    int32_t PutNumber3(int32_t value) override { return put(number3_, value); }
    void Clear();

  private:
    static int32_t get(int32_t n, int32_t* out) {
        if (out) *out = n;
        return 0;
    }
    static int32_t put(int32_t& n, int32_t value) {
        n = value;
        return 0;
    }
    static int32_t get(plat::BSTR s, plat::BSTR* out) {
        if (out) *out = s;
        return 0;
    }
    static int32_t put(plat::BSTR& s, const char* text);
    int32_t number1_ = 0, number2_ = 0, number3_ = 0;
    plat::BSTR text1_ = nullptr, text2_ = nullptr;
};

} // namespace tk
