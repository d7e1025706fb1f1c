// Windows: WinHTTP, with the system's TLS and certificate store. One WinHTTP session lives as
// long as the transport, so the connection it keeps is used again by the next posting.
//
// A posting goes out in two steps: the request line and headers (WinHttpSendRequest with the
// body's length but no body), then the body (WinHttpWriteData). Between them the server's
// certificate is known, so with --ca-file it is checked against that file alone before the
// body, which carries the IRD password, leaves the machine. The body is never handed to WinHTTP
// before that point, so WinHTTP cannot send it a second time on a new connection either.
//
// The map of this file:
//   closers, Describe, Hex ........... handle owners; WinHTTP's errors as text
//   LoadCaFile, Target, Crack ........ the CA file as a certificate store; an address taken apart
//   WinHttpTransport:
//     OpenSession, Post .............. one session kept; a posting whose body goes out only
//                                       after the server's certificate is checked
//     CheckServerAgainstCaFile ....... the chain built with the CA file's certificates as the
//                                       only roots that count, and the SSL policy for the host
//     Probe .......................... dravo doctor's look at the address (HEAD without a body)
//   MakeHttpTransport, ProbeTls ...... the public face
#include <windows.h>
// After windows.h:
#include <wincrypt.h>
#include <winhttp.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/text_codec.h"
#include "platform/http_transport.h"
#include "platform/system_message_win32.h"
#include "platform/tls_probe.h"

namespace dravo::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Owns a WinHTTP handle (session, connection or request).
struct InternetCloser {
  void operator()(void* handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

struct StoreCloser {
  void operator()(void* store) const { CertCloseStore(store, 0); }
};
using CertStore = std::unique_ptr<void, StoreCloser>;

struct CertificateFreer {
  void operator()(const CERT_CONTEXT* certificate) const {
    CertFreeCertificateContext(certificate);
  }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateFreer>;

struct ChainFreer {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer>;

// The failures a posting usually meets: their symbolic names, for log lines and searches, and
// a description for when the system has no text of its own for them (Wine has none).
struct KnownError {
  DWORD code;
  const char* name;
  const char* description;
};
constexpr KnownError kKnownErrors[] = {
    {ERROR_WINHTTP_TIMEOUT, "ERROR_WINHTTP_TIMEOUT", "the operation timed out"},
    {ERROR_WINHTTP_NAME_NOT_RESOLVED, "ERROR_WINHTTP_NAME_NOT_RESOLVED",
     "the server name could not be resolved"},
    {ERROR_WINHTTP_CANNOT_CONNECT, "ERROR_WINHTTP_CANNOT_CONNECT",
     "the connection to the server could not be made"},
    {ERROR_WINHTTP_CONNECTION_ERROR, "ERROR_WINHTTP_CONNECTION_ERROR",
     "the connection to the server was reset or ended"},
    {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, "ERROR_WINHTTP_SECURE_CHANNEL_ERROR",
     "the secure (TLS) connection could not be set up; the server's certificate may not be "
     "trusted by this computer"},
    {ERROR_WINHTTP_SECURE_FAILURE, "ERROR_WINHTTP_SECURE_FAILURE",
     "the server's certificate was refused"},
    {ERROR_WINHTTP_SECURE_INVALID_CA, "ERROR_WINHTTP_SECURE_INVALID_CA",
     "the server's certificate is not issued by a trusted CA"},
    {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, "ERROR_WINHTTP_SECURE_CERT_CN_INVALID",
     "the server's certificate is for another name"},
    {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, "ERROR_WINHTTP_SECURE_CERT_DATE_INVALID",
     "the server's certificate has expired or is not yet valid"},
    {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "ERROR_WINHTTP_INVALID_SERVER_RESPONSE",
     "the server's answer is not valid HTTP"},
    {ERROR_WINHTTP_INVALID_URL, "ERROR_WINHTTP_INVALID_URL", "the address is not valid"},
    {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, "ERROR_WINHTTP_UNRECOGNIZED_SCHEME",
     "the address is neither http nor https"},
    // Wine passes on the socket's own code where Windows gives ERROR_WINHTTP_TIMEOUT.
    {WSAETIMEDOUT, "WSAETIMEDOUT", "the operation timed out"},
};

// What the system says about a failed WinHTTP call, with the error's name where it has one.
std::string Describe(DWORD code) {
  const bool winhttp = code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST;
  const std::string system =
      SystemMessage(code, winhttp ? GetModuleHandleW(L"winhttp.dll") : nullptr);
  for (const KnownError& known : kKnownErrors) {
    if (known.code != code) continue;
    const bool has_text = system.rfind("error ", 0) != 0;
    return (has_text ? system
                     : std::string(known.description) + " (error " + std::to_string(code) + ")") +
           " " + known.name;
  }
  return system;
}

std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
  return text;
}

// The certificates of a PEM file (one or more "BEGIN CERTIFICATE" blocks) in a memory store.
CertStore LoadCaFile(const std::string& file) {
  std::ifstream in(PathFromUtf8(file), std::ios::binary);
  if (!in) throw Error("cannot read the CA file " + file + " (check the path and permissions)");
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CertStore store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!store) throw Error("cannot create a certificate store: " + SystemMessage(GetLastError()));
  static constexpr char kBegin[] = "-----BEGIN CERTIFICATE-----";
  static constexpr char kEnd[] = "-----END CERTIFICATE-----";
  int count = 0;
  for (std::size_t at = pem.find(kBegin); at != std::string::npos; at = pem.find(kBegin, at)) {
    const std::size_t end = pem.find(kEnd, at);
    if (end == std::string::npos) break;
    const std::string block = pem.substr(at, end + sizeof kEnd - 1 - at);
    at = end;
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
      continue;
    std::string der(size, '\0');
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()), &size,
                              nullptr, nullptr))
      continue;
    if (CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING,
                                         reinterpret_cast<const BYTE*>(der.data()), size,
                                         CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
      ++count;
  }
  if (count == 0) throw Error("the CA file " + file + " holds no PEM certificate");
  return store;
}

// The parts of a URL that WinHTTP needs.
struct Target {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // path and query
  bool secure = false;
};

// The parts of `url`, refused when the program must not post to it (see RefusedAddress), also
// as WinHTTP itself reads the address.
Target Crack(const std::string& url) {
  const std::string refused = RefusedAddress(url);
  if (!refused.empty()) throw Error("posting to " + url + " refused: " + refused);
  std::wstring wide = Wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
      static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts))
    throw Error("posting to " + url + " failed: not a valid address: " + Describe(GetLastError()));
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
    throw Error("posting to " + url + " failed: only http and https addresses are supported");
  Target target;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr)
    target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.path.empty()) target.path = L"/";
  target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  if (!target.secure && !IsThisComputer(Narrow(target.host)))
    throw Error("posting to " + url + " refused: plain http goes only to this computer");
  return target;
}

class WinHttpTransport : public HttpTransport {
 public:
  explicit WinHttpTransport(HttpOptions options);
  HttpResponse Post(const HttpRequest& request) override;
  // dravo doctor's look at the address (platform/tls_probe.h), with this transport's trust.
  TlsProbeResult Probe(const std::string& url);

 private:
  void OpenSession();
  void CheckServerAgainstCaFile(HINTERNET request, const Target& target) const;
  HttpResponse Exchange(const HttpRequest& request, const Target& target,
                        SteadyClock::time_point deadline);

  HttpOptions options_;
  CertStore ca_store_;  // the CA file's certificates; null: the system's store decides
  Internet session_;    // kept across postings; null after a failure
};

WinHttpTransport::WinHttpTransport(HttpOptions options) : options_(std::move(options)) {
  if (!options_.ca_file.empty()) ca_store_ = LoadCaFile(options_.ca_file);
}

void WinHttpTransport::OpenSession() {
  // No user agent: the program adds no header of its own beyond the caller's.
  Internet session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) throw Error("cannot start WinHTTP: " + Describe(GetLastError()));
  const int connect = static_cast<int>(options_.connect_timeout_ms);
  const int total = static_cast<int>(options_.total_timeout_ms);
  WinHttpSetTimeouts(session.get(), connect, connect, total, total);
  // TLS 1.2 and, where the system has it, 1.3.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                        sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  session_ = std::move(session);
}

HttpResponse WinHttpTransport::Post(const HttpRequest& request) {
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(options_.total_timeout_ms);
  const Target target = Crack(request.url);
  try {
    if (!session_) OpenSession();
    return Exchange(request, target, deadline);
  } catch (const Error& e) {
    // The kept connection may be in any state now: the next posting starts afresh.
    session_.reset();
    throw Error("posting to " + request.url + " failed: " + e.what());
  }
}

HttpResponse WinHttpTransport::Exchange(const HttpRequest& request, const Target& target,
                                        SteadyClock::time_point deadline) {
  // The time left of the total, for the waits WinHTTP's own time-outs do not bound as a whole.
  auto remaining_ms = [deadline]() -> DWORD {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) throw Error("the operation timed out (the total time-out ran out)");
    return static_cast<DWORD>(left.count());
  };
  auto fail = [](const char* step) {
    throw Error(std::string(step) + ": " + Describe(GetLastError()));
  };

  Internet connection(WinHttpConnect(session_.get(), target.host.c_str(), target.port, 0));
  if (!connection) fail("cannot open the connection");
  Internet handle(WinHttpOpenRequest(connection.get(), L"POST", target.path.c_str(), nullptr,
                                     WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                     target.secure ? WINHTTP_FLAG_SECURE : 0));
  if (!handle) fail("cannot make the request");
  HINTERNET h = handle.get();

  std::wstring headers;
  for (const auto& [name, value] : request.headers) headers += Wide(name + ": " + value) + L"\r\n";
  if (!headers.empty() &&
      !WinHttpAddRequestHeaders(h, headers.c_str(), static_cast<DWORD>(headers.size()),
                                WINHTTP_ADDREQ_FLAG_ADD))
    fail("cannot set the request headers");

  // An answer that redirects is the answer, as with the Linux transport: nothing is sent again.
  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!WinHttpSetOption(h, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects))
    fail("cannot switch off redirects");
  if (!target.secure) {
    // Plain http goes only to this computer: never through a proxy, which would carry it
    // across the network.
    WINHTTP_PROXY_INFO direct{WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr};
    if (!WinHttpSetOption(h, WINHTTP_OPTION_PROXY, &direct, sizeof direct))
      fail("cannot switch off the proxy");
  }
  if (!options_.reuse_connection) {
    DWORD feature = WINHTTP_DISABLE_KEEP_ALIVE;
    if (!WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature))
      fail("cannot switch off the kept connection");
  }
  if (target.secure && ca_store_) {
    // The system's store does not know the CA; the chain is checked against the file below.
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    if (!WinHttpSetOption(h, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags))
      fail("cannot set the certificate check");
  }
  DWORD wait = remaining_ms();
  WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait, sizeof wait);

  const auto body_length = static_cast<DWORD>(request.body.size());
  if (!WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                          body_length, 0))
    fail("the request could not be sent");
  if (target.secure && ca_store_) CheckServerAgainstCaFile(h, target);

  DWORD written = 0;
  if (body_length > 0 &&
      (!WinHttpWriteData(h, request.body.data(), body_length, &written) || written != body_length))
    fail("the body could not be sent");

  wait = remaining_ms();
  WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait, sizeof wait);
  if (!WinHttpReceiveResponse(h, nullptr)) fail("no answer was received");

  HttpResponse response;
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    fail("the answer has no status");
  response.status = static_cast<long>(status);
  for (;;) {
    wait = remaining_ms();
    WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &wait, sizeof wait);
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(h, &available)) fail("the answer could not be read");
    if (available == 0) break;
    if (response.body.size() + available > options_.max_response_bytes)
      throw Error("the answer is longer than " + std::to_string(options_.max_response_bytes) +
                  " bytes, which no answer of the IRD's is; the posting is taken as unanswered");
    const std::size_t at = response.body.size();
    response.body.resize(at + available);
    DWORD read = 0;
    if (!WinHttpReadData(h, response.body.data() + at, available, &read))
      fail("the answer could not be read");
    response.body.resize(at + read);
  }
  return response;
}

// Accepts the server only when its chain ends in a certificate of the CA file, the chain has no
// fault besides that root being unknown to the system, and the certificate is valid for the
// host name. (A chain that does not reach the file's CA can still pass the SSL policy check on
// its own, as a partial chain: the root comparison is what ties it to the file.)
void WinHttpTransport::CheckServerAgainstCaFile(HINTERNET request, const Target& target) const {
  const CERT_CONTEXT* raw = nullptr;
  DWORD size = sizeof raw;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &raw, &size) ||
      raw == nullptr)
    throw Error("the server's certificate could not be read: " + Describe(GetLastError()));
  Certificate server(raw);

  CertStore extra(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  if (!extra) throw Error("cannot create a certificate store: " + SystemMessage(GetLastError()));
  CertAddStoreToCollection(extra.get(), server->hCertStore, 0, 0);
  CertAddStoreToCollection(extra.get(), ca_store_.get(), 0, 0);

  CERT_CHAIN_PARA chain_para{};
  chain_para.cbSize = sizeof chain_para;
  const CERT_CHAIN_CONTEXT* raw_chain = nullptr;
  if (!CertGetCertificateChain(nullptr, server.get(), nullptr, extra.get(), &chain_para, 0, nullptr,
                               &raw_chain))
    throw Error("the server's certificate chain could not be built: " +
                SystemMessage(GetLastError()));
  Chain chain(raw_chain);

  const std::string refused =
      "the server's certificate is not trusted by the CA file " + options_.ca_file;
  const DWORD faults = chain->TrustStatus.dwErrorStatus & ~CERT_TRUST_IS_UNTRUSTED_ROOT;
  if (faults & CERT_TRUST_IS_NOT_TIME_VALID)
    throw Error(refused + " (it has expired or is not yet valid)");
  const CERT_SIMPLE_CHAIN* simple = chain->cChain > 0 ? chain->rgpChain[0] : nullptr;
  const CERT_CONTEXT* root = simple != nullptr && simple->cElement > 0
                                 ? simple->rgpElement[simple->cElement - 1]->pCertContext
                                 : nullptr;
  Certificate in_file(root == nullptr
                          ? nullptr
                          : CertFindCertificateInStore(ca_store_.get(), X509_ASN_ENCODING, 0,
                                                       CERT_FIND_EXISTING, root, nullptr));
  if (!in_file || (faults & CERT_TRUST_IS_PARTIAL_CHAIN))
    throw Error(refused + " (it was not issued by a CA in that file)");
  if (faults != 0)
    throw Error(refused + " (its chain has faults: trust status " + Hex(faults) + ")");

  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
  std::wstring host = target.host;
  ssl.pwszServerName = host.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status))
    throw Error("the server's certificate could not be checked: " + SystemMessage(GetLastError()));
  if (status.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH))
    throw Error(refused + " (it is not made out to " + Narrow(target.host) + ")");
  if (status.dwError != 0)
    throw Error(refused + " (" + SystemMessage(status.dwError) + ", " + Hex(status.dwError) + ")");
}

// WinHTTP cannot stop after the handshake: the server's certificate is known only once a
// request has gone out. So the look sends the smallest request there is, "HEAD /" without a
// body, checks the certificate as a posting would, and closes without reading an answer.
TlsProbeResult WinHttpTransport::Probe(const std::string& url) {
  using Failure = TlsProbeResult::Failure;
  TlsProbeResult result;
  Target target;
  try {
    target = Crack(url);
  } catch (const Error& e) {
    result.failure = Failure::Address;
    result.message = e.what();
    return result;
  }
  result.tls = target.secure;
  auto failed = [&result](DWORD code) {
    switch (code) {
      case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        result.failure = Failure::Resolve;
        break;
      case ERROR_WINHTTP_SECURE_FAILURE:
      case ERROR_WINHTTP_SECURE_INVALID_CA:
      case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      case ERROR_WINHTTP_SECURE_INVALID_CERT:
        result.failure = Failure::Certificate;
        break;
      case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        result.failure = Failure::Handshake;
        break;
      default:
        result.failure = Failure::Connect;
        break;
    }
    result.message = Describe(code);
    return result;
  };
  try {
    if (!session_) OpenSession();
  } catch (const Error& e) {
    result.failure = Failure::Connect;
    result.message = e.what();
    return result;
  }
  Internet connection(WinHttpConnect(session_.get(), target.host.c_str(), target.port, 0));
  if (!connection) return failed(GetLastError());
  Internet handle(WinHttpOpenRequest(connection.get(), L"HEAD", L"/", nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES,
                                     target.secure ? WINHTTP_FLAG_SECURE : 0));
  if (!handle) return failed(GetLastError());
  if (target.secure && ca_store_) {
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    WinHttpSetOption(handle.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
  }
  DWORD wait = static_cast<DWORD>(options_.total_timeout_ms);
  WinHttpSetOption(handle.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait, sizeof wait);
  if (!WinHttpSendRequest(handle.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                          0, 0, 0))
    return failed(GetLastError());
  result.head_request_sent = true;
  if (!target.secure) return result;
  try {
    if (ca_store_) CheckServerAgainstCaFile(handle.get(), target);
  } catch (const Error& e) {
    result.failure = Failure::Certificate;
    result.message = e.what();
    return result;
  }
  const CERT_CONTEXT* raw = nullptr;
  DWORD size = sizeof raw;
  if (WinHttpQueryOption(handle.get(), WINHTTP_OPTION_SERVER_CERT_CONTEXT, &raw, &size) &&
      raw != nullptr) {
    Certificate server(raw);
    SYSTEMTIME until{};
    if (FileTimeToSystemTime(&server->pCertInfo->NotAfter, &until)) {
      char text[40];
      std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u UTC", until.wYear,
                    until.wMonth, until.wDay, until.wHour, until.wMinute, until.wSecond);
      result.valid_until = text;
    }
  }
  return result;
}

}  // namespace

std::unique_ptr<HttpTransport> MakeHttpTransport(HttpOptions options) {
  return std::make_unique<WinHttpTransport>(std::move(options));
}

TlsProbeResult ProbeTls(const std::string& base_url, const std::string& ca_file, long timeout_ms) {
  try {
    WinHttpTransport transport({ca_file, timeout_ms, timeout_ms, false});
    return transport.Probe(base_url);
  } catch (const Error& e) {  // the CA file cannot be read
    TlsProbeResult result;
    result.failure = TlsProbeResult::Failure::Certificate;
    result.message = e.what();
    return result;
  }
}

}  // namespace dravo::platform
