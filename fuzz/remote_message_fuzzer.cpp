// Binary messages of the remote-control WebSocket, as a phone on the local
// network sends them: the input is one message, decoded and logged by the
// server's own step, then read as the bridge reads a value change (the
// page's text value in each of its forms). Refusals are fine; crashes,
// hangs and reads past a buffer are not.

#include <QtCore/QByteArray>

#include <cstdint>

#include <google/protobuf/stubs/logging.h>

#include "WebTransport.pb.h"
#include "fuzz_support.h"
#include "modules/network/websocket/remote_control_server.h"
#include "modules/network/websocket/remote_control_values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veyra_fuzz::QuietLog();
  // The protobuf library's own complaint about every broken string would
  // fill the terminal; the server's refusal is still logged.
  static const bool quiet = [] {
    google::protobuf::SetLogHandler([](google::protobuf::LogLevel, const char*, int, const std::string&) {});
    return true;
  }();
  (void)quiet;
  const QByteArray message = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  Request request;
  if (!Rureva::RemoteControlServer::DecodeRequest(message, &request)) return 0;
  if (request.has_valuechangenotify()) {
    namespace values = Rureva::remote_values;
    const std::string& text = request.valuechangenotify().newvalue();
    (void)values::ReadSwitch(text);
    (void)values::ReadInteger(text);
    (void)values::ReadDecimal(text);
    (void)values::ReadHundredths(text);
  }
  return 0;
}
