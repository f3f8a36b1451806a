#pragma once

#include <cstddef>
#include <mutex>
#include <string>

namespace applog {

struct Config {
  std::string host;       // "host[:port]" of the collection service; empty: off
  std::string spool_dir;  // where events wait until they are posted
  std::string ca_file;    // extra trusted CA bundle; empty: the system's
  std::size_t batch_size = 50;
  long timeout_s = 30;
};

// Usage events, spooled as JSON lines and posted in batches over https.
// Nothing is spooled or sent while no host is set.
class Recorder {
 public:
  explicit Recorder(Config config);

  // Spools one event; false when the recorder is off or the spool cannot be
  // written. Properties that are not valid JSON are recorded as null.
  bool Record(const std::string& event, const std::string& properties_json);
  // Posts the spooled events in batches; events of a refused batch stay
  // spooled for the next flush. Returns the number of events delivered.
  std::size_t Flush();
  bool enabled() const { return !config_.host.empty(); }
  std::string spool_path() const;

 private:
  bool Post(const std::string& body);

  Config config_;
  std::mutex lock_;
};

}  // namespace applog
