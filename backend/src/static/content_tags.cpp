#include "static/content_tags.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/content_digest.hpp"

namespace melvo {

namespace {

constexpr std::string_view changedWhileTaggedText = "the file changed while its tag was made";
constexpr std::size_t tagReadChunk = std::size_t{64} << 10;

std::string quoted(const ContentDigest& digest) { return "\"" + digest.hex() + "\""; }

}  // namespace

Result<std::string> contentTagOf(int fd, const struct stat& st, std::string_view path) {
    ContentDigest digest;
    std::string chunk(tagReadChunk, '\0');
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, chunk.data(), chunk.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return osError("read", path, errno);
        }
        if (n == 0) break;
        digest.add(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
        offset += n;
    }
    struct stat now {};
    if (offset != st.st_size || ::fstat(fd, &now) != 0 || !(fileVersion(now) == fileVersion(st))) {
        return Error{std::string(changedWhileTaggedText)};
    }
    return quoted(digest);
}

std::string contentTag(std::string_view bytes) {
    ContentDigest digest;
    digest.add(bytes);
    return quoted(digest);
}

ContentTags::ContentTags(std::size_t capacity) : capacity_(capacity) {}

std::optional<std::string> ContentTags::find(const FileVersion& version) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(version);
    if (it == entries_.end()) return std::nullopt;
    recency_.splice(recency_.begin(), recency_, it->second.recent);
    return it->second.tag;
}

void ContentTags::keep(const FileVersion& version, std::string tag) {
    std::lock_guard lock(mutex_);
    const auto [it, inserted] = entries_.try_emplace(version);
    it->second.tag = std::move(tag);
    if (!inserted) return;
    recency_.push_front(version);
    it->second.recent = recency_.begin();
    while (recency_.size() > capacity_) {
        entries_.erase(recency_.back());
        recency_.pop_back();
    }
}

std::size_t ContentTags::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace melvo
