#pragma once
// The entity tag of each version of a static file, from its content: read and
// digested once per version (see FileVersion), then kept while the version is
// the one on disk and recently asked for. Thread-safe; the reading happens in
// contentTagOf, outside the lock.
#include <sys/stat.h>

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/file_io.hpp"
#include "core/result.hpp"

namespace melvo {

// Reads the open file whole by offset and gives its strong tag ("\"<32 hex
// digits>\""): the same bytes give the same tag, whatever the file's name or
// times. An error when the file is no longer the version `st` describes once
// read (it changed meanwhile: its tag would name neither version).
Result<std::string> contentTagOf(int fd, const struct stat& st, std::string_view path);

// The same tag of bytes at hand.
std::string contentTag(std::string_view bytes);

class ContentTags {
public:
    static constexpr std::size_t defaultCapacity = 8192;  // versions kept

    explicit ContentTags(std::size_t capacity = defaultCapacity);
    ContentTags(const ContentTags&) = delete;
    ContentTags& operator=(const ContentTags&) = delete;

    std::optional<std::string> find(const FileVersion& version);
    void keep(const FileVersion& version, std::string tag);
    std::size_t size() const;

private:
    using Recency = std::list<FileVersion>;  // most recently used first
    struct Entry {
        std::string tag;
        Recency::iterator recent;
    };

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::unordered_map<FileVersion, Entry, FileVersionHash> entries_;
    Recency recency_;
};

}  // namespace melvo
