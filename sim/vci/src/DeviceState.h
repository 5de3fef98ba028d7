// What a simulated VCI keeps beyond its connections: a small file system with a current
// directory per connection, and the values of its LAN, WLAN, PM and SYSTEM settings. Called
// under the server's lock.
#pragma once
#include "vcicmd/CommandLine.h"

#include <map>
#include <set>
#include <string>

namespace simvci {

class CDeviceState {
  public:
    CDeviceState();

    // The reply lines of a FILE command (not UPLOAD); empty for commands it does not know.
    std::string fileCommand(unsigned session, const vcicmd::CommandLine& c);
    // The reply lines of a GET or SET of the LAN, WLAN and SYSTEM values.
    std::string valueCommand(const vcicmd::CommandLine& c);

    // An uploaded file: false when the name is not a file name of the current directory.
    bool storeFile(unsigned session, const std::string& name, std::string bytes);
    void sessionEnded(unsigned session) { cwd_.erase(session); }

    // FILE EXTRACT: the archive's files and folders beside it; the reply lines (242 no such
    // archive, 250 bytes that are no archive, 240 contents larger than the free space, 244 names
    // that would leave the archive's folder or run through a file).
    std::string extract(unsigned session, const std::string& archive);

    // A file written by the VCI itself (logs, settings), its folders made as needed.
    void putFile(const std::string& absolutePath, std::string bytes);
    // WLAN CLEAR: the WLAN settings as a VCI at rest has them.
    void clearWlan();
    // A value as "GROUP NAME" keeps it ("LAN IPADDR"); empty when there is none.
    std::string value(const std::string& key) const;
    // The LAN setting of a VCI configured at the address where it is reached ("a.b.c.d/n").
    void setLanAddress(const std::string& addressWithPrefix) {
        values_["LAN IPADDR"] = addressWithPrefix;
    }

    // Whether FILE EXTRACT of an existing archive cuts the connection (a restart).
    bool extractDrops = false;
    bool exists(const std::string& absolutePath) const { return files_.count(absolutePath) > 0; }
    const std::string* file(const std::string& absolutePath) const;

  private:
    std::string cwd(unsigned session) const;
    // An absolute path without "." and ".."; empty for a path above the root.
    std::string resolve(unsigned session, const std::string& path) const;
    std::string listLine(int index, const std::string& path) const;

    std::map<unsigned, std::string> cwd_;
    std::map<std::string, std::string> files_;
    std::set<std::string> dirs_;
    std::map<std::string, std::string> values_;
};

} // namespace simvci
