/*
 * Keeps named secrets through libsecret and turns to a map in memory when the credential service
 * cannot be used. The bus is looked for once, at construction, and after that a failing call ends
 * the use of the service for the life of that store. The failed operation is repeated on the map
 * and later ones go straight there. Nothing is copied over at the switch, so a secret stored in
 * the service earlier then reads as absent. Each operation holds the store's mutex throughout, so
 * blocking service calls run one at a time.
 */
#include "secret_store.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "llog/llog.h"

namespace platform {
namespace security {
namespace {

class MemorySecretStore : public SecretStore {
 public:
  bool Read(const std::string& name, std::string* secret) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = items_.find(name);
    if (it == items_.end()) return false;
    // A null `secret` only asks whether the name exists.
    if (secret) *secret = it->second;
    return true;
  }
  bool Write(const std::string& name, const std::string& secret) override {
    std::lock_guard<std::mutex> lock(mutex_);
    items_[name] = secret;
    return true;
  }
  bool Remove(const std::string& name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.erase(name);
    return true;
  }
  bool Persistent() const override { return false; }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> items_;
};

// Store, lookup and clear share this schema and match items by the application and name
// attributes. The entry with a null name ends the attribute list.
const SecretSchema* VeyraSecretSchema() {
  static const SecretSchema schema = {
      "com.corvana.VeyraController.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// A session bus is reachable without starting one: the address is given, or
// the per-user bus socket exists.
bool SessionBusPresent() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // An empty variable counts as unset. A given address is not tried here, so a dead one shows only
  // as an error in the first service call.
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st;
  const std::string bus = std::string(runtime) + "/bus";
  // A plain file or folder named "bus" does not count.
  return ::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

class LibsecretStore : public SecretStore {
 public:
  explicit LibsecretStore(std::string application)
      : application_(std::move(application)), available_(SessionBusPresent()) {
    // Decided before any libsecret call, so without a bus the service is never asked.
    if (!available_) FallBack("no session bus");
  }

  bool Read(const std::string& name, std::string* secret) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!available_) return memory_.Read(name, secret);
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(VeyraSecretSchema(), nullptr, &error, "application",
                                               application_.c_str(), "name", name.c_str(), nullptr);
    if (error) {
      FallBack(error->message);
      g_error_free(error);
      return memory_.Read(name, secret);
    }
    // No value and no error means that no item matched. That is an ordinary miss and does not
    // cause the fallback.
    if (!value) return false;
    if (secret) *secret = value;
    secret_password_free(value);
    return true;
  }

  bool Write(const std::string& name, const std::string& secret) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!available_) return memory_.Write(name, secret);
    GError* error = nullptr;
    const std::string label = application_ + " " + name;
    const gboolean ok = secret_password_store_sync(
        VeyraSecretSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
        &error, "application", application_.c_str(), "name", name.c_str(), nullptr);
    // A refusal without an error object also counts as failure, so the message is chosen before
    // the error is read.
    if (error || !ok) {
      FallBack(error ? error->message : "store refused");
      if (error) g_error_free(error);
      return memory_.Write(name, secret);
    }
    return true;
  }

  bool Remove(const std::string& name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!available_) return memory_.Remove(name);
    GError* error = nullptr;
    secret_password_clear_sync(VeyraSecretSchema(), nullptr, &error, "application",
                               application_.c_str(), "name", name.c_str(), nullptr);
    // Only an error counts. The call's own result is also false when nothing matched, and removing
    // an unknown name must succeed.
    if (error) {
      FallBack(error->message);
      g_error_free(error);
      return memory_.Remove(name);
    }
    return true;
  }

  bool Persistent() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return available_;
  }

 private:
  // Callers hold `mutex_`, except the constructor, where no other thread can have the object yet.
  // The text is used before the caller frees the GError it came from.
  void FallBack(const std::string& why) {
    if (!warned_) {
      LLOGW << "credential service not reachable (" << why
            << "); secrets are kept in memory for this session only";
      warned_ = true;
    }
    available_ = false;
  }

  const std::string application_;
  mutable std::mutex mutex_;
  bool available_;
  bool warned_ = false;
  // Has a mutex of its own, locked only after the outer one, so the two cannot deadlock.
  MemorySecretStore memory_;
};

}  // namespace

std::shared_ptr<SecretStore> CreateMemorySecretStore() {
  return std::make_shared<MemorySecretStore>();
}

std::shared_ptr<SecretStore> CreateSystemSecretStore(const std::string& application) {
  return std::make_shared<LibsecretStore>(application);
}

std::shared_ptr<SecretStore> CreateSecretStore(const std::string& application) {
  const char* sim = std::getenv("VEYRA_SIMULATOR");
  // Set but empty counts as not set, so VEYRA_SIMULATOR= still gives the system store, while any
  // other value, even 0, selects memory.
  if (sim && *sim) return CreateMemorySecretStore();
  return CreateSystemSecretStore(application);
}

}  // namespace security
}  // namespace platform
