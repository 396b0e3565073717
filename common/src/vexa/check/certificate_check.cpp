// The control service's credentials: present, readable, the key belongs to
// the certificate, the CA signed it, and none of them is out of date.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <fmt/format.h>

#include <memory>

#include "vexa/check/check_parts.h"

namespace {

// A certificate that is still valid but expires within this many days produces a warning instead
// of an error.
constexpr int kExpiryWarningDays = 30;

// One overload per OpenSSL type, so each Owned<T> is released by its matching free function. A
// stack also frees every certificate it holds.
struct Free {
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
  void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
  void operator()(STACK_OF(X509)* p) const { sk_X509_pop_free(p, X509_free); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// Never ask a terminal for a pass phrase: the daemon could not either.
int noPassphrase(char*, int, int, void*) { return 0; }

// Returns every PEM certificate in file order, so the chain file's first entry is treated as the
// leaf. The result is empty if the file cannot be opened or holds no certificate.
std::vector<Owned<X509>> readCertificates(const std::string& path) {
  std::vector<Owned<X509>> certificates;
  Owned<BIO> in(BIO_new_file(path.c_str(), "r"));
  if (!in) return certificates;
  while (X509* certificate = PEM_read_bio_X509(in.get(), nullptr, noPassphrase, nullptr))
    certificates.emplace_back(certificate);
  ERR_clear_error();  // the end of the file reads as an error
  return certificates;
}

std::string day(const ASN1_TIME* time) {
  struct tm parts {};
  if (ASN1_TIME_to_tm(time, &parts) != 1) return "an unreadable date";
  // tm_year counts from 1900 and tm_mon from zero, hence the two offsets.
  return fmt::format("{:04}-{:02}-{:02}", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
}

// A not-yet-valid error and an expiry error can both be reported for one certificate. The warning
// is considered only when the certificate has not expired.
void checkDates(const std::string& path, const char* what, X509* certificate, std::vector<ConfigFinding>& out) {
  int days = 0;
  int seconds = 0;
  if (X509_cmp_current_time(X509_get0_notBefore(certificate)) > 0)
    out.push_back({path, 0, ConfigFinding::Error,
                   fmt::format("{} is not valid before {}", what, day(X509_get0_notBefore(certificate)))});
  if (X509_cmp_current_time(X509_get0_notAfter(certificate)) < 0) {
    out.push_back({path, 0, ConfigFinding::Error,
                   fmt::format("{} expired on {}", what, day(X509_get0_notAfter(certificate)))});
  } else if (ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(certificate)) == 1 &&
             days < kExpiryWarningDays) {
    out.push_back({path, 0, ConfigFinding::Warning,
                   fmt::format("{} expires on {} (in {} days)", what, day(X509_get0_notAfter(certificate)), days)});
  }
}

// Empty when the CA's certificates vouch for `leaf` (dates left aside: they
// are reported on their own); otherwise why not.
std::string verify(const std::vector<Owned<X509>>& authorities, const std::vector<Owned<X509>>& chain) {
  // The CA certificates form the trust store, chain entries after the first become untrusted
  // intermediates, and the first entry is the certificate verified. The caller guarantees that the
  // chain is not empty.
  Owned<X509_STORE> store(X509_STORE_new());
  Owned<STACK_OF(X509)> intermediates(sk_X509_new_null());
  Owned<X509_STORE_CTX> context(X509_STORE_CTX_new());
  if (!store || !intermediates || !context) return "out of memory";
  for (const auto& authority : authorities) X509_STORE_add_cert(store.get(), authority.get());
  for (size_t i = 1; i < chain.size(); ++i) {
    // The stack frees each certificate it holds, while the chain keeps owning them too, so each
    // push takes its own reference.
    X509_up_ref(chain[i].get());
    sk_X509_push(intermediates.get(), chain[i].get());
  }
  // Dates are ignored here so that an expired certificate is reported once, by checkDates, and not
  // again as a signature failure.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_NO_CHECK_TIME);
  if (X509_STORE_CTX_init(context.get(), store.get(), chain.front().get(), intermediates.get()) != 1)
    return "cannot be verified";
  if (X509_verify_cert(context.get()) == 1) return {};
  return X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));
}

}  // namespace

void checkCertificates(const ConfigPaths& paths, std::vector<ConfigFinding>& findings) {
  const std::string* files[] = {&paths.caCertificate, &paths.privateKey, &paths.certificateChain};
  int present = 0;
  for (const std::string* file : files) present += access(file->c_str(), F_OK) == 0 ? 1 : 0;
  // With none of the three files present, the result is one warning and no errors.
  if (present == 0) {
    findings.push_back({paths.caCertificate, 0, ConfigFinding::Warning,
                        fmt::format("no control service credentials (nor {} or {}); the control service will not start",
                                    paths.privateKey, paths.certificateChain)});
    return;
  }
  // If some files are present, each missing one is an error. Parsing and date checks still run on
  // the files that exist, but the key match and signature check are skipped.
  bool complete = true;
  for (const std::string* file : files) {
    if (access(file->c_str(), F_OK) != 0) {
      findings.push_back({*file, 0, ConfigFinding::Error, "missing; the control service will not start"});
      complete = false;
    }
  }

  const std::vector<Owned<X509>> authorities = readCertificates(paths.caCertificate);
  const std::vector<Owned<X509>> chain = readCertificates(paths.certificateChain);
  Owned<EVP_PKEY> key;
  if (Owned<BIO> in{BIO_new_file(paths.privateKey.c_str(), "r")})
    key.reset(PEM_read_bio_PrivateKey(in.get(), nullptr, noPassphrase, nullptr));
  // Clears the errors failed reads leave in OpenSSL's queue so they do not surface in later calls.
  ERR_clear_error();

  // Existence is checked again so that a missing file, already reported, is not also reported as
  // unreadable.
  if (access(paths.caCertificate.c_str(), F_OK) == 0 && authorities.empty())
    findings.push_back({paths.caCertificate, 0, ConfigFinding::Error, "holds no readable PEM certificate"});
  if (access(paths.certificateChain.c_str(), F_OK) == 0 && chain.empty())
    findings.push_back({paths.certificateChain, 0, ConfigFinding::Error, "holds no readable PEM certificate"});
  if (access(paths.privateKey.c_str(), F_OK) == 0 && !key)
    findings.push_back({paths.privateKey, 0, ConfigFinding::Error,
                        "holds no readable PEM private key (an encrypted key cannot be used)"});

  // Every CA certificate has its dates checked, but from the chain only the leaf does.
  for (const auto& authority : authorities) checkDates(paths.caCertificate, "CA certificate", authority.get(), findings);
  if (!chain.empty()) checkDates(paths.certificateChain, "certificate", chain.front().get(), findings);
  if (!complete) return;

  if (key && !chain.empty() && X509_check_private_key(chain.front().get(), key.get()) != 1) {
    findings.push_back({paths.privateKey, 0, ConfigFinding::Error,
                        fmt::format("does not belong to the certificate in {}", paths.certificateChain)});
  }
  // Drops any error X509_check_private_key left behind before verification starts.
  ERR_clear_error();
  if (!authorities.empty() && !chain.empty()) {
    const std::string why = verify(authorities, chain);
    if (!why.empty())
      findings.push_back({paths.certificateChain, 0, ConfigFinding::Error,
                          fmt::format("not signed by the CA in {}: {}", paths.caCertificate, why)});
  }
}
