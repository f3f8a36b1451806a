#pragma once

#include <string>

namespace oss {

// Temporary credentials and target of one object upload.
struct PutTarget {
  std::string endpoint;  // "https://host[:port]"; anything else is refused
  std::string bucket;
  std::string key;
  std::string access_key_id;
  std::string access_key_secret;
  std::string security_token;  // sent as x-oss-security-token when not empty
  std::string ca_file;         // extra trusted CA bundle; empty: the system's
  long connect_timeout_s = 15;
  long timeout_s = 300;
};

struct PutResult {
  bool ok = false;
  long http_status = 0;
  std::string error_code;     // the service's <Code>, or the transfer error
  std::string error_message;  // the service's <Message>, or the transfer error text
};

// Signs "PUT\n<content-md5>\n<content-type>\n<date>\n<x-oss headers>/<bucket>/<key>"
// with HMAC-SHA1 of the secret, base64-encoded.
std::string SignPut(const std::string& secret, const std::string& content_md5, const std::string& content_type,
                    const std::string& date, const std::string& security_token, const std::string& bucket,
                    const std::string& key);

// Uploads the file at `path` to https://<endpoint>/<bucket>/<key> with a
// signed PUT, peers verified. Blocks until the transfer ends.
PutResult PutObjectFromFile(const PutTarget& target, const std::string& path);

}  // namespace oss
