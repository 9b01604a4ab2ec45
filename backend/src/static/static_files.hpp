#pragma once
// The player's built front-end, served from the static folder with the
// single-page fallback to the root "index.html", in brotli or gzip for the
// clients that accept them.
#include <memory>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "static/compressed_cache.hpp"
#include "static/content_tags.hpp"
#include "static/kept_files.hpp"

namespace melvo {

// What the static handler keeps between requests. Built once at start-up.
struct StaticSite {
    std::string dir;
    std::shared_ptr<CompressedCache> cache;  // compressed bodies of the folder's files
    std::shared_ptr<ContentTags> tags;       // entity tags of the folder's larger files
    std::shared_ptr<KeptFiles> kept;         // per request path, the file version it leads to
};

// The reply for a GET or HEAD of the request's decoded path, the file as it
// is, without an entity tag. Only stat, open and fstat touch the disk; the
// file's content is left to the connection. Every reply with a file of a compressible type carries
// "Vary: Accept-Encoding", whatever its size or status: the same path may go
// out compressed to another client.
http::Response serveStaticFile(std::string_view staticDir, const http::Request& req);

// The route's handler: serveStaticFile with the file's entity tag (from its
// content, made once per version of the file and kept in `tags`, which the
// conditions compare with), and then, for a 200 with the whole file, its
// compressed form when the client accepts one (see codingsForWholeFile and
// compressWholeFileReply), tagged as that form. A HEAD is answered as its
// GET would be, so it may compress the file too. `site` must outlive the
// call.
HandlerResult serveStatic(const StaticSite& site, http::Request& req);

}  // namespace melvo
