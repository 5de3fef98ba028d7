// The scan of the PC's serial ports for serial VCIs.
// Stand-in until the scan is built: it reports its first pass at once and finds nothing.
#pragma once

namespace tk {

class CStatePort {
  public:
    CStatePort();
    virtual ~CStatePort();
    CStatePort(const CStatePort&) = delete;
    CStatePort& operator=(const CStatePort&) = delete;

    void Init();
    void Stop();
    bool WaitFirstPass();
};

} // namespace tk
