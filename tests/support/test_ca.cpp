/*
 * Builds an in-memory P-256 certificate authority with OpenSSL. The constructor makes a
 * self-signed CA certificate, issue signs leaf server certificates carrying the requested DNS
 * names with the CA key, and pem or write_pem export only the CA certificate. The helpers in the
 * anonymous namespace share the common certificate setup and turn any failed OpenSSL step into a
 * runtime_error.
 */
#include "support/test_ca.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

namespace sorvanta::test {
namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test CA: ") + what + " failed");
}

KeyPtr new_key() {
    // Every key, for the CA and for each leaf, is a fresh P-256 EC key; EVP_EC_gen returns null on
    // failure.
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Passing the issuer lets key identifier extensions read from the right certificate; for the
    // CA, issuer and subject are the CA itself.
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    // X509_add_ext stores its own copy, so the local extension is freed right after.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

X509Ptr new_certificate(EVP_PKEY* key, const std::string& common_name, long serial) {
    X509Ptr cert(X509_new());
    check(cert != nullptr, "certificate");
    // Version value 2 means X.509 v3, which the extensions added later require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Validity starts an hour in the past, so a new certificate is already valid if clocks differ
    // slightly, and ends seven days after creation.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
    return cert;
}

}  // namespace

void X509Free::operator()(x509_st* cert) const { X509_free(cert); }
void KeyFree::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

TestCa::TestCa() : key_(new_key()) {
    cert_ = new_certificate(key_.get(), "sorvanta test CA", 1);
    // Issuer equals subject, which makes the CA self-signed; this has to be set before signing.
    X509_set_issuer_name(cert_.get(), X509_get_subject_name(cert_.get()));
    add_extension(cert_.get(), cert_.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert_.get(), cert_.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert_.get(), cert_.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(cert_.get(), key_.get(), EVP_sha256()) > 0, "CA signing");
}

LeafCertificate TestCa::issue(const std::vector<std::string>& dns_names) const {
    check(!dns_names.empty(), "a leaf without names");
    LeafCertificate leaf{nullptr, new_key()};
    // One counter is shared by all TestCa objects and threads, so leaves get serials 101, 102 and
    // so on, apart from the CA's serial 1.
    static std::atomic<long> serial{100};
    // The first DNS name also becomes the subject common name.
    leaf.cert = new_certificate(leaf.key.get(), dns_names.front(), ++serial);
    X509_set_issuer_name(leaf.cert.get(), X509_get_subject_name(cert_.get()));
    std::string names;
    // For {"a.test", "b.test"} this builds "DNS:a.test,DNS:b.test".
    for (const auto& name : dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + name;
    add_extension(leaf.cert.get(), cert_.get(), NID_subject_alt_name, names.c_str());
    add_extension(leaf.cert.get(), cert_.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(leaf.cert.get(), cert_.get(), NID_ext_key_usage, "serverAuth");
    // keyid:always needs the CA's subject key identifier, which the constructor added.
    add_extension(leaf.cert.get(), cert_.get(), NID_authority_key_identifier, "keyid:always");
    check(X509_sign(leaf.cert.get(), key_.get(), EVP_sha256()) > 0, "leaf signing");
    return leaf;
}

std::string TestCa::pem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    check(bio != nullptr && PEM_write_bio_X509(bio.get(), cert_.get()) == 1, "PEM writing");
    char* data = nullptr;
    // The data pointer points into the BIO's buffer, so the string copy is made before the BIO is
    // freed.
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

std::filesystem::path TestCa::write_pem(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary);
    out << pem();
    check(static_cast<bool>(out.flush()), "writing ca.pem");
    return path;
}

}  // namespace sorvanta::test
