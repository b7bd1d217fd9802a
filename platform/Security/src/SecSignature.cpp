// Detached CMS signatures checked with OpenSSL: first the signature over the bytes, then the signer
// against the requirement's anchors and names. Nothing is fetched from the network.
#include "SecInternal.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>

namespace {

struct CMSFree {
    void operator()(CMS_ContentInfo* cms) const noexcept { CMS_ContentInfo_free(cms); }
};
struct BIOFree {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
struct StoreFree {
    void operator()(X509_STORE* store) const noexcept { X509_STORE_free(store); }
};
struct StoreContextFree {
    void operator()(X509_STORE_CTX* context) const noexcept { X509_STORE_CTX_free(context); }
};
struct CertificatesFree {
    void operator()(STACK_OF(X509) * certificates) const noexcept {
        sk_X509_pop_free(certificates, X509_free);
    }
};
struct SignersFree {
    void operator()(STACK_OF(X509) * signers) const noexcept { sk_X509_free(signers); } // borrowed entries
};

using BIOHolder = std::unique_ptr<BIO, BIOFree>;

BIO* memoryBIO(const unsigned char* bytes, size_t length) {
    static const unsigned char kNothing = 0;
    if (length > static_cast<size_t>(INT32_MAX)) return nullptr;
    return BIO_new_mem_buf(length != 0 ? bytes : &kNothing, static_cast<int>(length));
}

// The certificate's one subject common name as UTF-8; false when it has none or several.
bool commonName(X509* certificate, std::string& name) {
    X509_NAME* subject = X509_get_subject_name(certificate);
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0 || X509_NAME_get_index_by_NID(subject, NID_commonName, index) >= 0) return false;
    unsigned char* text = nullptr;
    const int length =
        ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    if (length < 0) return false;
    name.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
    OPENSSL_free(text);
    return name.find('\0') == std::string::npos;
}

// True when signer chains to one of the anchors, helped by the certificates the signature carries.
bool chainsToAnchor(X509* signer, STACK_OF(X509) * carried, const __SecRequirement& requirement) {
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (store == nullptr) return false;
    for (const security::Certificate& anchor : requirement.anchors)
        if (X509_STORE_add_cert(store.get(), anchor.get()) != 1) return false;
    // An anchor may be an intermediate CA; validity periods are not a signature's concern.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
    std::unique_ptr<X509_STORE_CTX, StoreContextFree> context(X509_STORE_CTX_new());
    if (context == nullptr || X509_STORE_CTX_init(context.get(), store.get(), signer, carried) != 1)
        return false;
    return X509_verify_cert(context.get()) == 1;
}

OSStatus checkSigner(CMS_ContentInfo* cms, const __SecRequirement& requirement) {
    std::unique_ptr<STACK_OF(X509), SignersFree> signers(CMS_get0_signers(cms));
    if (signers == nullptr || sk_X509_num(signers.get()) != 1) return errSecCSReqFailed;
    X509* signer = sk_X509_value(signers.get(), 0);
    std::unique_ptr<STACK_OF(X509), CertificatesFree> carried(CMS_get1_certs(cms));
    if (!chainsToAnchor(signer, carried.get(), requirement)) return errSecCSReqFailed;
    std::string name;
    if (!commonName(signer, name)) return errSecCSReqFailed;
    const std::vector<std::string>& accepted = requirement.acceptedNames;
    return std::find(accepted.begin(), accepted.end(), name) != accepted.end() ? errSecSuccess
                                                                               : errSecCSReqFailed;
}

} // namespace

namespace security {

OSStatus verifyDetachedSignature(const unsigned char* signature, size_t signatureLength,
                                 const unsigned char* content, size_t contentLength,
                                 const __SecRequirement* requirement) {
    OSStatus status = errSecSuccess;
    {
        BIOHolder signatureBIO(memoryBIO(signature, signatureLength));
        BIOHolder contentBIO(memoryBIO(content, contentLength));
        if (signatureBIO == nullptr || contentBIO == nullptr) return errSecAllocate;
        std::unique_ptr<CMS_ContentInfo, CMSFree> cms(d2i_CMS_bio(signatureBIO.get(), nullptr));
        if (cms == nullptr || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed ||
            CMS_is_detached(cms.get()) != 1) {
            status = errSecCSBadObjectFormat;
        } else if (CMS_verify(cms.get(), nullptr, nullptr, contentBIO.get(), nullptr,
                              CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
            status = errSecCSSignatureFailed;
        } else if (requirement != nullptr) {
            status = checkSigner(cms.get(), *requirement);
        }
    }
    ERR_clear_error(); // leave no failure behind for the process's other OpenSSL users
    return status;
}

} // namespace security
