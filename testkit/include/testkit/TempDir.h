// A private folder under the temporary folder (TMPDIR, else /tmp), removed with everything in
// it when the object goes.
#pragma once
#include <string>

namespace testkit {

class CTempDir {
  public:
    // prefix names the folder ("<prefix>XXXXXX"); keep it short where a Unix socket path
    // inside must stay within 108 bytes.
    explicit CTempDir(const std::string& prefix = "vdiag_");
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    // Empty when the folder could not be made.
    const std::string& path() const { return path_; }
    bool ok() const { return !path_.empty(); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Removes the folder now (also done by the destructor).
    void remove();

  private:
    std::string path_;
};

} // namespace testkit
