#include "recorder/buffered_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace quorlet::recorder {
namespace {

// Writes everything, resuming after interruptions and short writes.
Result<void> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(io_error(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<void> sync(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return std::unexpected(io_error(errno));
    }
    return {};
}

}  // namespace

Error io_error(int error_number) {
    return Error{"segment I/O failed: " + std::error_code(error_number, std::generic_category()).message()};
}

Result<BufferedFile> BufferedFile::create(const std::string& path, std::size_t buffer_size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(io_error(errno));
    return BufferedFile(fd, buffer_size);
}

BufferedFile::BufferedFile(int fd, std::size_t buffer_size) : fd_(fd), capacity_(buffer_size) {
    buffer_.reserve(capacity_);
}

BufferedFile::BufferedFile(BufferedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), capacity_(other.capacity_), buffer_(std::move(other.buffer_)) {}

BufferedFile& BufferedFile::operator=(BufferedFile&& other) noexcept {
    if (this != &other) {
        abandon();
        fd_ = std::exchange(other.fd_, -1);
        capacity_ = other.capacity_;
        buffer_ = std::move(other.buffer_);
    }
    return *this;
}

// What was written reaches the file, as far as it can: an abandoned segment
// keeps its blocks for whoever inspects the failed run.
BufferedFile::~BufferedFile() { abandon(); }

void BufferedFile::abandon() {
    if (fd_ < 0) return;
    if (!buffer_.empty()) (void)write_all(fd_, buffer_);
    ::close(fd_);
    fd_ = -1;
}

Result<void> BufferedFile::write(std::string_view data) {
    if (fd_ < 0) return std::unexpected(io_error(EBADF));
    if (buffer_.size() + data.size() > capacity_) {
        if (auto flushed = flush(); !flushed) return flushed;
    }
    if (data.size() >= capacity_) return write_all(fd_, data);
    buffer_.append(data);
    return {};
}

Result<void> BufferedFile::flush() {
    if (fd_ < 0) return std::unexpected(io_error(EBADF));
    auto written = write_all(fd_, buffer_);
    // What reached the file is not written twice; on a failure the file is
    // abandoned anyway.
    buffer_.clear();
    return written;
}

Result<void> BufferedFile::sync_and_close() {
    if (fd_ < 0) return std::unexpected(io_error(EBADF));
    auto done = flush();
    if (done) done = sync(fd_);
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && done && errno != EINTR) return std::unexpected(io_error(errno));
    return done;
}

Result<void> write_durable_file(const std::string& path, std::string_view contents) {
    auto file = BufferedFile::create(path, 0);
    if (!file) return std::unexpected(std::move(file.error()));
    if (auto written = file->write(contents); !written) return written;
    return file->sync_and_close();
}

Result<std::string> read_whole_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(io_error(errno));
    std::string contents;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int error_number = errno;
            ::close(fd);
            return std::unexpected(io_error(error_number));
        }
        if (got == 0) break;
        contents.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return contents;
}

}  // namespace quorlet::recorder
