// Adds a test CA to the LocalMachine Root store of the Wine prefix it runs
// in, so that the HTTPS tests' server certificates verify as a real site's
// would. It is only ever run under a build tree's own prefix: the machine's
// trust store is never touched.
//
//   add_test_root.exe CA.der
//
// Idempotent: a CA that is already there is left as it is. Exit code 0 when
// the CA is in the store afterwards.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <string>

namespace {

bool ReadFileBytes(const char *path, std::string &data) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char buffer[4096];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != FALSE) && got > 0) data.append(buffer, got);
    CloseHandle(file);
    return ok;
}

int Fail(const char *what) {
    std::fprintf(stderr, "add_test_root: %s failed, error %lu\n", what, GetLastError());
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: add_test_root CA.der\n");
        return 2;
    }
    std::string der;
    if (!ReadFileBytes(argv[1], der) || der.empty()) return Fail("reading the CA");

    PCCERT_CONTEXT ca = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE *>(der.data()),
                                                     static_cast<DWORD>(der.size()));
    if (ca == nullptr) return Fail("CertCreateCertificateContext");
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "Root");
    if (root == nullptr) {
        CertFreeCertificateContext(ca);
        return Fail("CertOpenStore(LocalMachine Root)");
    }
    int status = 0;
    PCCERT_CONTEXT present = CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, ca, nullptr);
    if (present != nullptr) {
        CertFreeCertificateContext(present);
        std::printf("add_test_root: the CA is already in the Root store\n");
    } else if (CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, reinterpret_cast<const BYTE *>(der.data()),
                                                static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING,
                                                nullptr)) {
        std::printf("add_test_root: the CA was added to the Root store\n");
    } else {
        status = Fail("CertAddEncodedCertificateToStore");
    }
    CertCloseStore(root, 0);
    CertFreeCertificateContext(ca);
    return status;
}
