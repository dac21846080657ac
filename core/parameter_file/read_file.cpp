// Reading the parameter file from disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <system_error>
#include <utility>

#include "core/parameter_file/yaml_record.hpp"
#include "ovik/parameter_file.hpp"

namespace ovik {

namespace {

// Larger files are refused before they are held in memory: a parameter file is a few
// hundred bytes, a device or pipe given as the path could otherwise be read forever, and the
// parser's time grows with size times nesting depth.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;

// Why a file could not be read: in the display text's words, which carry the system's error
// number, and in plain English.
struct ReadFault {
    std::string shown;
    std::string english;
};

std::unexpected<ReadFault> fault(std::string text) { return std::unexpected(ReadFault{text, text}); }

std::unexpected<ReadFault> os_fault(int error_number) {
    std::string message = std::system_category().message(error_number);
    std::string english = error_number == ENOENT ? "no such file" : message;
    if (!english.empty() && english[0] >= 'A' && english[0] <= 'Z') english[0] = static_cast<char>(english[0] - 'A' + 'a');
    return std::unexpected(ReadFault{message + " (os error " + std::to_string(error_number) + ")", std::move(english)});
}

// Why a file of this type cannot be a parameter file; empty for a regular file. A directory
// keeps the system's own refusal, which reading it gives.
std::string irregular_file_text(mode_t mode) {
    if (S_ISREG(mode) || S_ISDIR(mode)) return {};
    if (S_ISFIFO(mode)) return "not a regular file (a FIFO)";
    if (S_ISCHR(mode)) return "not a regular file (a character device)";
    if (S_ISBLK(mode)) return "not a regular file (a block device)";
    if (S_ISSOCK(mode)) return "not a regular file (a socket)";
    return "not a regular file";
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

// The whole file as bytes, or why it could not be read.
std::expected<std::string, ReadFault> read_file(std::string_view path) {
    // The system would silently open the shorter name ending at the NUL.
    if (path.find('\0') != std::string_view::npos) return fault("file name contained an unexpected NUL byte");
    // Non-blocking, so that opening a FIFO without a writer returns at once; the type is then
    // checked on the open file itself, which no rename can swap.
    const FileDescriptor file(::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) return os_fault(errno);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return os_fault(errno);
    if (std::string irregular = irregular_file_text(status.st_mode); !irregular.empty()) return fault(irregular);
    std::string bytes;
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(file.get(), chunk, sizeof chunk);
        if (count < 0) {
            if (errno == EINTR) continue;
            return os_fault(errno);
        }
        if (count == 0) return bytes;
        if (bytes.size() + static_cast<std::size_t>(count) > kMaxFileBytes) {
            return fault("file too large (more than 1 MiB)");
        }
        bytes.append(chunk, static_cast<std::size_t>(count));
    }
}

}  // namespace

std::expected<siso::Config, Error> read_parameter_file(std::string_view path, const ParameterFileLimits& limits) {
    const auto text = read_file(path);
    if (!text) return std::unexpected(yaml_read_error(text.error().shown, text.error().english));
    return config_from_yaml_text(*text, limits);
}

}  // namespace ovik
