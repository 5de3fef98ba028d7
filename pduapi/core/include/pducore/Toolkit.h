// The toolkit interface of the library (finding, uploading and starting engines on VCIs). The
// toolkit layer installs its interface through setToolkitFactory; until then a stand-in
// answers as when the toolkit libraries are missing.
#pragma once
#include <memory>
#include <string>

namespace pdu {

class IToolkit {
  public:
    virtual ~IToolkit() = default;
    // 0 done; 402 or 403 a toolkit library is missing; other codes are failures.
    virtual int init(const std::string& settingsPath, const std::string& libraryPath) = 0;
    // 0 done; 400 not initialised.
    virtual int end() = 0;
};

using ToolkitFactory = std::unique_ptr<IToolkit> (*)();
void setToolkitFactory(ToolkitFactory factory);
std::unique_ptr<IToolkit> createToolkit();

// init 402, end 400.
std::unique_ptr<IToolkit> createToolkitStandIn();

} // namespace pdu
