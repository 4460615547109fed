#include "Support/LoopbackHTTPSServer.h"

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace pelmora::testing {

namespace {

// Lets unique_ptr release OpenSSL keys with EVP_PKEY_free, so keys are freed on every exit path,
// including the exceptions thrown by check.
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
// The same for certificates, with X509_free.
struct CertificateDeleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;

// Turns any failed OpenSSL setup step into an exception carrying the step's name, so a broken
// fixture stops the test instead of serving something else.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test HTTPS server: ") + what);
}

// Builds one X.509v3 extension from its text form in the given context and appends it at the end
// (-1); X509_add_ext keeps its own copy, so the built extension is freed here.
void addExtension(X509* certificate, X509V3_CTX* context, int nid, const char* value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
  check(extension != nullptr, "extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for `key`, signed by the issuer (self-signed without one).
Certificate makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial) {
  Certificate certificate(X509_new());
  check(certificate != nullptr, "certificate");
  X509* cert = certificate.get();
  // Version value 2 means an X.509 v3 certificate, which the extensions below need.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour ago until two days ahead, so small clock differences do not reject it and
  // it outlasts a test run.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // With no issuer, the subject name is also the issuer name, which makes the certificate
  // self-signed.
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Extensions that derive key identifiers take them from the issuer, or from the certificate
  // itself when it is self-signed.
  X509V3_set_ctx(&context, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
  if (issuer == nullptr) {
    // The authority is a CA that may only sign certificates and revocation lists, with a subject
    // key identifier that the server certificate's authority key identifier refers to.
    addExtension(cert, &context, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, &context, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(cert, &context, NID_subject_key_identifier, "hash");
  } else {
    addExtension(cert, &context, NID_basic_constraints, "CA:FALSE");
    addExtension(cert, &context, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(cert, &context, NID_ext_key_usage, "serverAuth");
    addExtension(cert, &context, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    addExtension(cert, &context, NID_authority_key_identifier, "keyid:always");
  }
  // Signed with the issuer's key, or with the certificate's own key for the self-signed authority.
  check(X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signing");
  return certificate;
}

// Reason phrase for the status line; any status not listed gets the generic word "Status".
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// Writes in pieces of at most 64 KiB so the length fits SSL_write's int, moving past each partial
// write; returns false on the first failed write, for example when the client hung up.
bool writeAll(SSL* ssl, const char* data, std::size_t size) {
  while (size > 0) {
    const int n = SSL_write(ssl, data, static_cast<int>(std::min<std::size_t>(size, 1 << 16)));
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

LoopbackHTTPSServer::LoopbackHTTPSServer(Handler handler) : handler_(std::move(handler)) {
  // A client that stops reading must not end the test program.
  ::signal(SIGPIPE, SIG_IGN);

  // Fresh keys are made on every construction, so no key material is stored with the tests.
  const Key authorityKey(EVP_EC_gen("P-256"));
  const Key serverKey(EVP_EC_gen("P-256"));
  check(authorityKey && serverKey, "keys");
  const Certificate authority = makeCertificate(authorityKey.get(), "Pelmora test update CA", nullptr, nullptr, 1);
  const Certificate server =
      makeCertificate(serverKey.get(), "127.0.0.1", authority.get(), authorityKey.get(), 2);

  // Only the authority certificate is written out; a client that uses this file as its trust store
  // accepts the server's chain.
  caFile_ = directory_.path() / "ca.pem";
  FILE* file = std::fopen(caFile_.c_str(), "w");
  check(file != nullptr, "CA file");
  PEM_write_X509(file, authority.get());
  std::fclose(file);

  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  check(context != nullptr, "context");
  // Stored untyped and cast back to SSL_CTX* in serve and in the destructor.
  context_ = context;
  check(SSL_CTX_use_certificate(context, server.get()) == 1 && SSL_CTX_use_PrivateKey(context, serverKey.get()) == 1,
        "server certificate");

  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port is left at 0, so bind lets the kernel pick a free port, which getsockname then
  // reports.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  check(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listener_, 16) == 0,
        "listen");
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // The thread starts last, after every member that run() reads has been set.
  thread_ = std::thread([this] { run(); });
}

// Setting stop_ first lets run() leave its loop within one 20 ms poll, or once the connection in
// progress ends, before the listener is closed beneath it.
LoopbackHTTPSServer::~LoopbackHTTPSServer() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
  SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

// The host matches the IP entry of the server certificate.
std::string LoopbackHTTPSServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

// A copy of the targets received so far, in arrival order, taken under the mutex because the
// server thread appends to the list.
std::vector<std::string> LoopbackHTTPSServer::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

void LoopbackHTTPSServer::run() {
  while (!stop_) {
    // Polls with a 20 ms timeout instead of blocking in accept, so a stop request is noticed;
    // connections are served one after another on this thread.
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    serve(connection);
    ::close(connection);
  }
}

void LoopbackHTTPSServer::serve(int connection) {
  // Five-second socket timeouts keep a silent client from holding the single server thread
  // indefinitely.
  timeval timeout{5, 0};
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(static_cast<SSL_CTX*>(context_)), SSL_free);
  if (!ssl) return;
  SSL_set_fd(ssl.get(), connection);
  // A failed handshake, such as one from a client that rejects the certificate, is dropped, and
  // the OpenSSL error queue is cleared so its errors do not reach later calls on this thread.
  if (SSL_accept(ssl.get()) != 1) {
    ERR_clear_error();
    return;
  }

  std::string head;
  char buffer[4096];
  // Reads until the blank line that ends the head; any request body is not read. It gives up past
  // 64 KiB of head or when the connection ends.
  while (head.find("\r\n\r\n") == std::string::npos) {
    const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
    if (n <= 0 || head.size() > 65536) {
      ERR_clear_error();
      return;
    }
    head.append(buffer, static_cast<std::size_t>(n));
  }
  // The method is the text before the first space of the request line, and the target runs to the
  // next space; for example "GET /a?b HTTP/1.1" gives GET and /a?b.
  const std::string requestLine = head.substr(0, head.find("\r\n"));
  const auto firstSpace = requestLine.find(' ');
  const std::string method = requestLine.substr(0, firstSpace);
  std::string target = requestLine.substr(firstSpace + 1);
  target = target.substr(0, target.find(' '));
  {
    std::lock_guard lock(mutex_);
    targets_.push_back(target);
  }

  // The handler runs on the server thread; its before hook runs after the target is recorded and
  // before any byte of the reply is written.
  const HTTPSReply reply = handler_(method, target);
  if (reply.before) reply.before();
  // Content-Length follows the chosen body: the file's size, else the filler count, else the
  // body's length; the same order decides what is sent below.
  std::uint64_t length = reply.body.size();
  std::ifstream file;
  if (reply.file) {
    file.open(*reply.file, std::ios::binary);
    length = std::filesystem::file_size(*reply.file);
  } else if (reply.fillerBytes > 0) {
    length = reply.fillerBytes;
  }
  std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  for (const auto& [name, value] : reply.headers) response += name + ": " + value + "\r\n";
  // Connection: close, because each connection carries a single reply.
  response += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
  bool sending = writeAll(ssl.get(), response.data(), response.size());

  // A stall sends the head with its promised length but no body, then waits up to 30 s, reading
  // and discarding until the client closes or fails.
  if (sending && reply.stall) {
    // Until the client closes the connection, gives up, or the server stops.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      pollfd p{connection, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0 && SSL_read(ssl.get(), buffer, sizeof buffer) <= 0) break;
    }
    ERR_clear_error();
    return;
  }
  if (sending && reply.file) {
    // Streams the file in 64 KiB pieces instead of loading it whole.
    std::vector<char> chunk(1 << 16);
    while (sending) {
      file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      if (file.gcount() <= 0) break;
      sending = writeAll(ssl.get(), chunk.data(), static_cast<std::size_t>(file.gcount()));
    }
  } else if (sending && reply.fillerBytes > 0) {
    // Filler is 'x' bytes sent from one 64 KiB buffer, with the last piece cut to what is left;
    // for example, 70000 bytes go out as 65536 and then 4464.
    const std::string filler(1 << 16, 'x');
    for (std::uint64_t left = reply.fillerBytes; sending && left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, filler.size()));
      sending = writeAll(ssl.get(), filler.data(), n);
      left -= n;
    }
  } else if (sending) {
    sending = writeAll(ssl.get(), reply.body.data(), reply.body.size());
  }
  // The close_notify is sent only after a complete reply; after a failed write, run() just closes
  // the socket.
  if (sending) SSL_shutdown(ssl.get());
  ERR_clear_error();
}

}  // namespace pelmora::testing
