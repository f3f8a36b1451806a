#include "applog/applog.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "llog/llog.h"

namespace applog {

namespace {

size_t ApplogDiscard(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

Recorder::Recorder(Config config) : config_(std::move(config)) {
  if (config_.batch_size == 0) config_.batch_size = 1;
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Recorder::spool_path() const { return config_.spool_dir + "/events.jsonl"; }

bool Recorder::Record(const std::string& event, const std::string& properties_json) {
  if (!enabled()) return false;
  nlohmann::json properties = nlohmann::json::parse(properties_json, nullptr, false);
  if (properties.is_discarded()) properties = nullptr;
  const nlohmann::json line = {
      {"event", event},
      {"properties", properties},
      {"time", std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count()}};
  std::string text;
  try {
    text = line.dump();
  } catch (const std::exception& e) {
    LLOGE << "analytics event not recorded: " << e.what();
    return false;
  }
  std::lock_guard<std::mutex> guard(lock_);
  std::error_code ec;
  std::filesystem::create_directories(config_.spool_dir, ec);
  std::ofstream out(spool_path(), std::ios::app | std::ios::binary);
  out << text << '\n';
  out.flush();
  if (!out) {
    LLOGE << "analytics spool not writable: " << spool_path();
    return false;
  }
  return true;
}

bool Recorder::Post(const std::string& body) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return false;
  const std::string url = "https://" + config_.host + "/collect";
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_owner(headers, &curl_slist_free_all);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 2L);
  if (!config_.ca_file.empty()) curl_easy_setopt(curl.get(), CURLOPT_CAINFO, config_.ca_file.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, config_.timeout_s);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &ApplogDiscard);
  const CURLcode code = curl_easy_perform(curl.get());
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK || status < 200 || status >= 300) {
    LLOGW << "analytics batch not delivered: " << (code != CURLE_OK ? curl_easy_strerror(code) : "status")
          << " " << status;
    return false;
  }
  return true;
}

std::size_t Recorder::Flush() {
  if (!enabled()) return 0;
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> lines;
  {
    std::ifstream in(spool_path(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty()) lines.push_back(line);
    }
  }
  std::size_t sent = 0;
  while (sent < lines.size()) {
    const std::size_t end = std::min(lines.size(), sent + config_.batch_size);
    std::string body = "[";
    for (std::size_t i = sent; i < end; ++i) body += (i == sent ? "" : ",") + lines[i];
    body += "]";
    if (!Post(body)) break;
    sent = end;
  }
  if (sent == 0) return 0;
  // What was not delivered is written back through a temporary file, so
  // that a crash never leaves half a spool.
  const std::string temp = spool_path() + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc | std::ios::binary);
    for (std::size_t i = sent; i < lines.size(); ++i) out << lines[i] << '\n';
  }
  std::error_code ec;
  std::filesystem::rename(temp, spool_path(), ec);
  if (ec) LLOGE << "analytics spool not updated: " << ec.message();
  return sent;
}

}  // namespace applog
