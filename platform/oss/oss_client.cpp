/*
 * Uploads one file to an object store with a single signed HTTPS PUT through libcurl.
 * PutObjectFromFile checks the target, reads the whole file into memory, hashes it, has SignPut
 * sign the hash, type, date, token and resource, and sends headers carrying those same values.
 * Failures come back in PutResult: with a fixed code when the upload stops before or during the
 * transfer, or with the fields of the service's XML answer when it was refused. The only state
 * shared between calls is the one-time set-up of libcurl.
 */
#include "oss/oss_client.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "llog/llog.h"

namespace oss {

namespace {

std::string OssBase64(const unsigned char* data, size_t size) {
  // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
  // writes. A 16-byte MD5 takes 4 * 6 + 1 = 25, and the resize below leaves 24.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), data, static_cast<int>(size));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string OssHttpDate() {
  const std::time_t now = std::time(nullptr);
  std::tm tm_utc{};
  gmtime_r(&now, &tm_utc);
  char buffer[64];
  std::strftime(buffer, sizeof(buffer), "%a, %d %b %Y %H:%M:%S GMT", &tm_utc);
  return buffer;
}

// Percent-encodes an object key for the request path, keeping "/".
std::string OssEncodePath(const std::string& key) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because isalnum must not get a negative value and c >> 4 has to stay within 0-15. A
  // space, 0x20, becomes "%20".
  for (unsigned char c : key) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A plain text search, not an XML parser: it takes the first match, leaves entities undecoded and
// returns an empty string when either tag is absent.
std::string OssXmlField(const std::string& body, const std::string& tag) {
  const std::string open = "<" + tag + ">";
  const size_t start = body.find(open);
  if (start == std::string::npos) return std::string();
  const size_t end = body.find("</" + tag + ">", start);
  if (end == std::string::npos) return std::string();
  return body.substr(start + open.size(), end - start - open.size());
}

size_t OssCollect(char* data, size_t size, size_t count, void* user) {
  auto* out = static_cast<std::string*>(user);
  // The limit is tested before appending, so the text can pass 65536 by part of one chunk. The
  // full count is returned even for dropped data, since libcurl aborts the transfer on any other
  // value.
  if (out->size() < 65536) out->append(data, size * count);
  return size * count;
}

void OssGlobalInit() {
  static std::once_flag once;
  // call_once also makes uploads that start at the same time on other threads wait until the
  // set-up has finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string SignPut(const std::string& secret, const std::string& content_md5, const std::string& content_type,
                    const std::string& date, const std::string& security_token, const std::string& bucket,
                    const std::string& key) {
  std::string text = "PUT\n" + content_md5 + "\n" + content_type + "\n" + date + "\n";
  // Left out entirely when there is no token, just as PutObjectFromFile then sends no such header;
  // the two must agree or the signature does not match.
  if (!security_token.empty()) text += "x-oss-security-token:" + security_token + "\n";
  // The key is signed as it is; percent-encoding is applied only to the URL.
  text += "/" + bucket + "/" + key;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), digest, &length);
  return OssBase64(digest, length);
}

PutResult PutObjectFromFile(const PutTarget& target, const std::string& path) {
  PutResult result;
  // rfind from position 0 can match only at the start, so this is a prefix test, and a
  // case-sensitive one.
  if (target.endpoint.rfind("https://", 0) != 0 || target.bucket.empty() || target.key.empty()) {
    result.error_code = "InvalidTarget";
    result.error_message = "the endpoint must be https and bucket and key set";
    LLOGE << "object upload refused: " << result.error_message;
    return result;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    result.error_code = "FileUnreadable";
    result.error_message = "cannot open the file to upload";
    LLOGE << "object upload: cannot open " << path;
    return result;
  }
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unsigned char md5[MD5_DIGEST_LENGTH];
  EVP_Digest(body.data(), body.size(), md5, nullptr, EVP_md5(), nullptr);
  const std::string content_md5 = OssBase64(md5, sizeof(md5));
  const std::string content_type = "application/octet-stream";
  // Taken once and used for both signature and header; a second call could fall into the next
  // second and break the match.
  const std::string date = OssHttpDate();
  const std::string signature = SignPut(target.access_key_secret, content_md5, content_type, date,
                                        target.security_token, target.bucket, target.key);

  OssGlobalInit();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    result.error_code = "CurlInit";
    result.error_message = "no transfer handle";
    LLOGE << "object upload: no transfer handle";
    return result;
  }
  std::vector<std::string> header_lines = {"Content-MD5: " + content_md5, "Content-Type: " + content_type,
                                           "Date: " + date,
                                           "Authorization: OSS " + target.access_key_id + ":" + signature};
  if (!target.security_token.empty()) header_lines.push_back("x-oss-security-token: " + target.security_token);
  // A name with nothing after the colon tells libcurl to drop that header, so it does not announce
  // a large body and wait for a go-ahead.
  header_lines.push_back("Expect:");
  curl_slist* headers = nullptr;
  // curl_slist_append copies the text, but the list itself has to live until the transfer is over,
  // which header_owner sees to.
  for (const auto& line : header_lines) headers = curl_slist_append(headers, line.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_owner(headers, &curl_slist_free_all);

  const std::string url = target.endpoint + "/" + OssEncodePath(target.bucket) + "/" + OssEncodePath(target.key);
  std::string response;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, "PUT");
  // libcurl keeps only the pointer, so `body` must outlive curl_easy_perform. The explicit size
  // allows zero bytes in the data. POSTFIELDS alone would send a POST; the custom request above
  // changes the method to PUT.
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 2L);
  if (!target.ca_file.empty()) curl_easy_setopt(curl.get(), CURLOPT_CAINFO, target.ca_file.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, target.connect_timeout_s);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, target.timeout_s);
  // Keeps libcurl from using signals for its timeouts, which matters when other threads are
  // running.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &OssCollect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &response);
  const CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) {
    result.error_code = "Transfer";
    result.error_message = curl_easy_strerror(code);
    LLOGE << "object upload failed: " << result.error_message;
    return result;
  }
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &result.http_status);
  // Redirects are not followed, so a 3xx answer counts as a failure like any other status but 200.
  result.ok = result.http_status == 200;
  if (!result.ok) {
    result.error_code = OssXmlField(response, "Code");
    result.error_message = OssXmlField(response, "Message");
    LLOGE << "object upload refused, status " << result.http_status << ": " << result.error_code;
  }
  return result;
}

}  // namespace oss
