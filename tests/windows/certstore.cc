// Test helper for the Windows build: puts a PEM certificate into the current
// user's "ROOT" certificate store of the Wine prefix, or takes it out again.
//     korvanix_certstore.exe add|remove FILE.pem
// Exit code 0 on success.
#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: korvanix_certstore add|remove FILE.pem\n");
    return 2;
  }
  const std::wstring verb = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                            nullptr, nullptr)) {
    std::fprintf(stderr, "not a PEM certificate\n");
    return 1;
  }
  std::vector<BYTE> der(size);
  CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size,
                       nullptr, nullptr);
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
  if (store == nullptr) {
    std::fprintf(stderr, "cannot open the ROOT store: %lu\n", GetLastError());
    return 1;
  }
  BOOL ok = FALSE;
  if (verb == L"add") {
    ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_REPLACE_EXISTING,
                                          nullptr);
  } else if (verb == L"remove") {
    PCCERT_CONTEXT want = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
    PCCERT_CONTEXT found =
        want ? CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, want, nullptr) : nullptr;
    ok = found == nullptr || CertDeleteCertificateFromStore(found);  // deletion frees `found`
    if (want) CertFreeCertificateContext(want);
  }
  CertCloseStore(store, 0);
  if (!ok) std::fprintf(stderr, "failed: %lu\n", GetLastError());
  return ok ? 0 : 1;
}
