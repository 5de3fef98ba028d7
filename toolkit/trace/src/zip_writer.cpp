/*
 * Adapts the toolkit's zip file writer to the archive writer interface, passing each result
 * straight through, so that packing code depends on the interface alone and can be given another
 * writer.
 */
#include "archive_writer.h"

#include "tkcommon/zip_file_writer.h"

namespace vxtrace {
namespace {

class ZipWriter final : public IArchiveWriter {
  public:
    bool create(const std::string& path) override { return zip_.Create(path.c_str()); }
    bool add(const std::string& file, const std::string& name) override {
        return zip_.Add(file.c_str(), name.c_str());
    }
    bool close() override { return zip_.Close(); }

  private:
    tk::CZipFileWriter zip_;
};

} // namespace

std::unique_ptr<IArchiveWriter> makeZipWriter() {
    return std::make_unique<ZipWriter>();
}

} // namespace vxtrace
