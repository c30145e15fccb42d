#pragma once
// A certificate authority made in memory for one test: a CA and leaf
// certificates for the DNS names a test asks for, so TLS stand-ins can be
// reached under a real host name (through SORVANTA_CONNECT_TO) with
// verification on. Nothing is written except the CA certificate, on request.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct x509_st;      // OpenSSL's X509
struct evp_pkey_st;  // OpenSSL's EVP_PKEY

namespace sorvanta::test {

struct X509Free { void operator()(x509_st* cert) const; };
struct KeyFree { void operator()(evp_pkey_st* key) const; };
using X509Ptr = std::unique_ptr<x509_st, X509Free>;
using KeyPtr = std::unique_ptr<evp_pkey_st, KeyFree>;

struct LeafCertificate {
    X509Ptr cert;
    KeyPtr key;
};

class TestCa {
public:
    TestCa();
    // A server certificate for `dns_names`, signed by this CA.
    LeafCertificate issue(const std::vector<std::string>& dns_names) const;
    std::string pem() const;
    // Writes the CA certificate as PEM to `path` and returns `path`.
    std::filesystem::path write_pem(const std::filesystem::path& path) const;

private:
    X509Ptr cert_;
    KeyPtr key_;
};

}  // namespace sorvanta::test
