// Reading the parameter file from disk.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <system_error>

#include "core/parameter_file/yaml_record.hpp"
#include "ovik/parameter_file.hpp"

namespace ovik {

namespace {

// Larger files are refused before they are held in memory: a parameter file is a few
// hundred bytes, a device or pipe given as the path could otherwise be read forever, and the
// parser's time grows with size times nesting depth.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;

std::string os_error_text(int error_number) {
    return std::system_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The whole file as bytes, or the description of why it could not be read.
std::expected<std::string, std::string> read_file(std::string_view path) {
    // The system would silently open the shorter name ending at the NUL.
    if (path.find('\0') != std::string_view::npos) {
        return std::unexpected("file name contained an unexpected NUL byte");
    }
    const FileDescriptor file(::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return std::unexpected(os_error_text(errno));
    std::string bytes;
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(file.get(), chunk, sizeof chunk);
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        if (count == 0) return bytes;
        if (bytes.size() + static_cast<std::size_t>(count) > kMaxFileBytes) {
            return std::unexpected("file too large (more than 1 MiB)");
        }
        bytes.append(chunk, static_cast<std::size_t>(count));
    }
}

}  // namespace

std::expected<siso::Config, Error> read_parameter_file(std::string_view path) {
    const auto text = read_file(path);
    if (!text) return std::unexpected(yaml_read_error(text.error()));
    return config_from_yaml_text(*text);
}

}  // namespace ovik
