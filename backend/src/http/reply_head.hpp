#pragma once
// The bytes that start a reply on the wire: status line, the handler's
// fields (its header list, then its shared head fields), and the ones the connection adds (Date unless the handler set one,
// Content-Length unless the status forbids a body, Connection when the
// connection closes after it or an HTTP/1.0 client is kept). No I/O here:
// the connection loop sends what this writes.
#include <cstdint>
#include <string>

#include "http/message.hpp"

namespace melvo {

// Statuses that never carry a body: 1xx, 204, 304.
bool bodyForbidden(int status);

// Writes the head into `out`, which keeps its capacity from one reply to the
// next.
void writeHead(std::string& out, const http::Response& r, bool keepAlive, bool http10);

// Header fields as the head carries them: "Name: value\r\n" each.
std::string headFieldsText(const http::Headers& headers);

}  // namespace melvo
