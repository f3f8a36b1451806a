#pragma once

#include <memory>
#include <string>

namespace platform {
namespace security {

// Named secrets of the application in the user's credential store. Every
// operation answers success or failure; none throws.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // False when there is no secret of that name (or the store failed).
  virtual bool Read(const std::string& name, std::string* secret) = 0;
  virtual bool Write(const std::string& name, const std::string& secret) = 0;
  // True when the secret is gone afterwards (also when it never existed).
  virtual bool Remove(const std::string& name) = 0;
  // False when the secrets live only in this process's memory.
  virtual bool Persistent() const = 0;
};

// Secrets kept in memory for the life of the object (tests, and the session
// fallback when no credential service is reachable).
std::shared_ptr<SecretStore> CreateMemorySecretStore();

// The desktop's Secret Service through libsecret, items labelled with
// `application`. When no service answers, secrets stay in memory for the
// session and a warning is logged once; they are never written to a file.
std::shared_ptr<SecretStore> CreateSystemSecretStore(const std::string& application);

// The store for this run: the in-memory one when VEYRA_SIMULATOR is set,
// else the system one.
std::shared_ptr<SecretStore> CreateSecretStore(const std::string& application);

}  // namespace security
}  // namespace platform
