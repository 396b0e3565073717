/*
 * Builds gRPC TLS server credentials from three PEM files, each read whole from disk, with the CA
 * file as the trust root for checking client certificates.
 */
#include "grpc/secure_credentials.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

std::string SecureGrpcCredentials::readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // An unopenable file and a failed read both throw the same message; an empty file comes back as
  // an empty string.
  if (!in.is_open()) throw std::runtime_error("Failed to read file '" + path + "'.");
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) throw std::runtime_error("Failed to read file '" + path + "'.");
  return content.str();
}

std::shared_ptr<grpc::ServerCredentials> SecureGrpcCredentials::getServerCredentials(
    const std::string& caCertificatePath, const std::string& privateKeyPath,
    const std::string& certificateChainPath) {
  // The constructor argument sets the client-certificate policy to request, require and verify,
  // checked against pem_root_certs.
  grpc::SslServerCredentialsOptions options(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  options.pem_root_certs = readFile(caCertificatePath);
  grpc::SslServerCredentialsOptions::PemKeyCertPair pair;
  pair.private_key = readFile(privateKeyPath);
  pair.cert_chain = readFile(certificateChainPath);
  options.pem_key_cert_pairs.push_back(std::move(pair));
  options.force_client_auth = false;
  return grpc::SslServerCredentials(options);
}
