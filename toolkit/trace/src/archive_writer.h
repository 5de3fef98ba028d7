// The zip writer of packed logs: create an archive, add files from disk, close it. Packing takes
// it as an interface so its failures can be shown without a broken disk.
#pragma once
#include <memory>
#include <string>

namespace vxtrace {

class IArchiveWriter {
  public:
    virtual ~IArchiveWriter() = default;
    // Creates (overwrites) the archive at `path`; false when it cannot be created.
    virtual bool create(const std::string& path) = 0;
    // Adds the file at `file` as the member `name`, deflate-compressed.
    virtual bool add(const std::string& file, const std::string& name) = 0;
    // Writes the directory and closes the file; only then is the archive whole.
    virtual bool close() = 0;
};

// The zip writer of minizip.
std::unique_ptr<IArchiveWriter> makeZipWriter();

} // namespace vxtrace
