// An archive of files from disk, written with minizip: create it, add files under member names
// (deflated, with the file's modification time), close it; only after Close is the archive whole.
// The trace library's packed session logs and the server's packed VCI logs both write with it.
#pragma once

namespace tk {

class CZipFileWriter {
  public:
    CZipFileWriter() = default;
    ~CZipFileWriter();
    CZipFileWriter(const CZipFileWriter&) = delete;
    CZipFileWriter& operator=(const CZipFileWriter&) = delete;

    // Creates (overwrites) the archive at `path`; false when it cannot be created.
    bool Create(const char* path);
    // Adds the file at `file` as the member `name`; false when it cannot be read or written.
    bool Add(const char* file, const char* name);
    // Writes the directory and closes the file.
    bool Close();

  private:
    void* zip_ = nullptr;
};

} // namespace tk
