// Authenticode (".exe", ".msi"): osslsigncode checks that the signature is
// intact and covers the file's digest; OpenSSL checks who signed it: the
// signer certificate's subject CN must be the publisher byte for byte, and the
// certificate must chain to one of the configured code-signing roots, so a
// renewed certificate of the same publisher still passes. Revocation is not
// checked: nothing is fetched.
#include "shell/update/verify.h"

#include "shell/process.h"
#include "shell/update/verify_support.h"

#include <corvane/deployment.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

namespace corvane::shell::update {
namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

void free_x509_stack(STACK_OF(X509) * stack) {
    sk_X509_pop_free(stack, X509_free);
}

base::ErrorOr<bool> run_tool(const std::vector<std::string>& argv) {
    auto completed = TRY(run_and_wait(argv, ChildOutput::Capture));
    return completed.exit.success();
}

std::optional<std::string> single_common_name(X509* certificate) {
    X509_NAME* subject = X509_get_subject_name(certificate);
    int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0 || X509_NAME_get_index_by_NID(subject, NID_commonName, index) >= 0)
        return std::nullopt;
    ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0)
        return std::nullopt;
    std::string name(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    return name;
}

bool allows_code_signing(X509* certificate) {
    // No extended key usage means any use; one that is there must name code signing.
    if ((X509_get_extension_flags(certificate) & EXFLAG_XKUSAGE) == 0)
        return true;
    return (X509_get_extended_key_usage(certificate) & XKU_CODE_SIGN) != 0;
}

base::ErrorOr<Owned<X509_STORE, X509_STORE_free>> load_roots(std::string_view pem) {
    Owned<X509_STORE, X509_STORE_free> store(X509_STORE_new());
    Owned<BIO, BIO_free_all> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!store || !bio)
        return base::Error::from_string("out of memory");
    int loaded = 0;
    while (X509* root = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store.get(), root);
        X509_free(root);
        ++loaded;
    }
    if (loaded == 0)
        return base::Error::from_string("installer signature cannot be checked: the code-signing roots of "
                                        "this build hold no certificate");
    return store;
}

// Whether the signature's signer is the publisher, certified under a root.
base::ErrorOr<void> check_signer(const std::filesystem::path& signature_pem,
                                 const VerifierSettings& settings) {
    Owned<BIO, BIO_free_all> file(BIO_new_file(signature_pem.c_str(), "r"));
    Owned<PKCS7, PKCS7_free> signature(file ? PEM_read_bio_PKCS7(file.get(), nullptr, nullptr, nullptr)
                                            : nullptr);
    if (!signature || !PKCS7_type_is_signed(signature.get()))
        return verify_failure(kSignatureInvalid);
    Owned<STACK_OF(X509), free_x509_stack> signers(nullptr);
    {
        // The stack returned holds borrowed pointers; take references of our own.
        STACK_OF(X509)* borrowed = PKCS7_get0_signers(signature.get(), nullptr, 0);
        if (!borrowed || sk_X509_num(borrowed) != 1) {
            sk_X509_free(borrowed);
            return verify_failure(kSignatureInvalid);
        }
        X509* signer = sk_X509_value(borrowed, 0);
        X509_up_ref(signer);
        sk_X509_free(borrowed);
        signers.reset(sk_X509_new_null());
        sk_X509_push(signers.get(), signer);
    }
    X509* signer = sk_X509_value(signers.get(), 0);
    if (single_common_name(signer) != std::string(settings.publisher) || !allows_code_signing(signer))
        return verify_failure(kNotThePublisher);

    auto store = TRY(load_roots(settings.code_signing_roots));
    Owned<X509_STORE_CTX, X509_STORE_CTX_free> context(X509_STORE_CTX_new());
    if (!context || !X509_STORE_CTX_init(context.get(), store.get(), signer, signature->d.sign->cert))
        return base::Error::from_string("out of memory");
    if (X509_verify_cert(context.get()) != 1)
        return verify_failure(kNotThePublisher);
    return {};
}

}  // namespace

base::ErrorOr<void> verify_authenticode(const std::filesystem::path& installer,
                                        const VerifierSettings& settings) {
    if (settings.code_signing_roots.empty())
        return base::Error::from_string(
            "installer signature cannot be checked: this build has no code-signing root");
    if (settings.osslsigncode.empty())
        return base::Error::from_string(
            "installer signature cannot be checked: this build has no Authenticode verifier");
    const std::string tool(settings.osslsigncode);
    auto scratch = TRY(ScratchFolder::create());
    auto roots = TRY(scratch.write("roots.pem", settings.code_signing_roots));
    const std::filesystem::path signature = scratch.path() / "signature.pem";

    if (!TRY(run_tool(
            {tool, "extract-signature", "-pem", "-in", installer.string(), "-out", signature.string()})))
        return verify_failure(kSignatureMissing);
    TRY(check_signer(signature, settings));

    // A timestamp, when there is one, must chain to the same bundle.
    std::vector<std::string> verify{tool,      "verify",       "-in",         installer.string(),
                                    "-CAfile", roots.string(), "-TSA-CAfile", roots.string()};
    if (deployment::kOsslsigncodeHasIgnoreCdp)
        verify.push_back("-ignore-cdp");
    if (!TRY(run_tool(verify)))
        return verify_failure(kSignatureInvalid);
    return {};
}

}  // namespace corvane::shell::update
