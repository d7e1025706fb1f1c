// Adds the certificates of a PEM file to this Windows' trusted root CAs, or removes them again:
//   trust_store add FILE.pem | trust_store remove FILE.pem
// For the test that shows a CA file taking the place of the system's store: it runs only in the
// throw-away Wine prefix of a test run (the machine's own store is never touched). Exit status
// 0 when done, 1 with the reason on standard error.
#include <windows.h>
// After windows.h:
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3 || (std::string(argv[1]) != "add" && std::string(argv[1]) != "remove")) {
    std::fprintf(stderr, "usage: trust_store add|remove FILE.pem\n");
    return 1;
  }
  const bool add = std::string(argv[1]) == "add";
  std::ifstream in(argv[2], std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr)) {
    std::fprintf(stderr, "%s holds no PEM certificate\n", argv[2]);
    return 1;
  }
  std::string der(size, '\0');
  CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                       reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr);
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (store == nullptr) {
    std::fprintf(stderr, "cannot open the Root store: error %lu\n", GetLastError());
    return 1;
  }
  const CERT_CONTEXT* certificate = CertCreateCertificateContext(
      X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size);
  bool done = false;
  if (certificate != nullptr && add) {
    done = CertAddCertificateContextToStore(store, certificate, CERT_STORE_ADD_REPLACE_EXISTING,
                                            nullptr);
  } else if (certificate != nullptr) {
    const CERT_CONTEXT* found = CertFindCertificateInStore(
        store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, certificate, nullptr);
    done = found == nullptr || CertDeleteCertificateFromStore(found);  // deleting frees it
  }
  if (!done)
    std::fprintf(stderr, "cannot %s the certificate: error %lu\n", argv[1], GetLastError());
  if (certificate != nullptr) CertFreeCertificateContext(certificate);
  CertCloseStore(store, 0);
  return done ? 0 : 1;
}
