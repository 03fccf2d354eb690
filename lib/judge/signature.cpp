#include "signature.h"

const char SignedFileWord[] = "{file}";
const char SignatureWord[] = "{signature}";
const char CertificatesWord[] = "{certificates}";

const std::vector<SignatureCommand> SignatureCommands = {
    {"verify", {"osslsigncode", "verify", "-in", SignedFileWord}},
    {"extract", {"osslsigncode", "extract-signature", "-pem", "-in", SignedFileWord, "-out", SignatureWord}},
    {"certificates", {"openssl", "pkcs7", "-in", SignatureWord, "-print_certs", "-out", CertificatesWord}},
    {"verify-own", {"osslsigncode", "verify", "-in", SignedFileWord, "-CAfile", CertificatesWord}},
};

namespace {

enum Command { Verify, Extract, Certificates, VerifyOwn };

const CommandResult NotRun = {false, 0, ""};

const CommandResult& ResultOf(const std::vector<CommandResult>& results, Command command)
{
    return static_cast<size_t>(command) < results.size() ? results[command] : NotRun;
}

bool Says(const CommandResult& result, const char* phrase)
{
    return result.ran && result.output.find(phrase) != std::string::npos;
}

bool Passed(const CommandResult& result)
{
    return result.ran && result.status == 0;
}

std::string Trimmed(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return "";
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// The text after the first "label" in output, to its line's end.
std::string AfterLabel(const std::string& output, const char* label)
{
    const size_t at = output.find(label);
    if (at == std::string::npos)
        return "";
    const size_t begin = at + std::string(label).size();
    const size_t end = output.find('\n', begin);
    return Trimmed(output.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
}

// The first line that reports an error, or else the last line.
std::string ErrorLine(const std::string& output)
{
    std::string last;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = Trimmed(output.substr(at, end - at));
        at = end + 1;
        if (line.find("rror") != std::string::npos)
            return line;
        if (!line.empty())
            last = line;
    }
    return last;
}

std::string SignedBy(const SignatureResult& result)
{
    return result.signer.empty() ? "" : " (" + result.signer + ")";
}

}  // namespace

SignatureResult DecideSignature(const std::string& name, const std::vector<CommandResult>& results)
{
    const CommandResult& verify = ResultOf(results, Verify);
    const CommandResult& own = ResultOf(results, VerifyOwn);
    SignatureResult result = {name, SignatureVerdict::Unreadable, AfterLabel(verify.output, "Subject:"), ""};
    // The exit status alone says that it verifies; the texts only say why
    // not, and a signer's subject, which the medium chose, cannot make a
    // failure pass.
    if (Passed(verify))
        result.verdict = SignatureVerdict::Valid;
    else if (Says(verify, "No signature found"))
        result.verdict = SignatureVerdict::Unsigned;
    else if (Says(verify, "MISMATCH"))
        result.verdict = SignatureVerdict::DigestMismatch;
    else if (Passed(own))
        result.verdict = SignatureVerdict::UntrustedRoot;
    else if (Says(own, "signature failure") || Says(own, "PKCS7_signatureVerify"))
        result.verdict = SignatureVerdict::DamagedValue;
    else if (Says(verify, "certificate has expired") || Says(own, "certificate has expired"))
        result.verdict = SignatureVerdict::Expired;
    // A chain whose root the signature does not carry cannot be checked on
    // its own: the value is not known to be damaged, and the root is not
    // trusted.
    else if (Says(verify, "unable to get local issuer certificate") || Says(verify, "self-signed certificate") ||
             Says(verify, "self signed certificate"))
        result.verdict = SignatureVerdict::UntrustedRoot;
    else
        result.detail = verify.ran ? ErrorLine(verify.output) : "the signature was not checked";
    if (result.verdict == SignatureVerdict::Unsigned)
        result.signer.clear();
    return result;
}

bool SignatureFails(SignatureVerdict verdict)
{
    return verdict != SignatureVerdict::Unsigned && verdict != SignatureVerdict::Valid;
}

SignatureWords SignatureFailure(const SignatureResult& r)
{
    const std::string again = "sign the file as it is shipped and copy it onto the medium unchanged";
    switch (r.verdict) {
    case SignatureVerdict::DigestMismatch:
        return {"the signature of " + r.name + " does not match the file: its digest differs from the signed one",
                "the file was changed after it was signed" + SignedBy(r) + ", and Windows says that its digital "
                "signature is not valid; " + again};
    case SignatureVerdict::DamagedValue:
        return {"the signature value of " + r.name + " is damaged: it does not verify against its signer's own "
                "certificate" + SignedBy(r),
                "the signature was changed after signing, though the file's digest is intact, and Windows says that "
                "its digital signature is not valid; " + again};
    case SignatureVerdict::UntrustedRoot:
        return {"the certificate that signed " + r.name + SignedBy(r) + " is vouched for by no trusted root",
                "Windows trusts a signature only through a root certificate in its store, and shows an unknown "
                "publisher otherwise; sign with a certificate of a certification authority that Windows trusts"};
    case SignatureVerdict::Expired:
        return {"the certificate that signed " + r.name + SignedBy(r) + " has expired, and the signature has no "
                "timestamp",
                "without a timestamp, Windows takes a signature as valid only while its certificate is; sign again "
                "with a timestamp (osslsigncode sign -ts URL) or with a certificate that is valid"};
    case SignatureVerdict::Unreadable:
        return {"the signature of " + r.name + " cannot be checked",
                "osslsigncode says: " + r.detail + "; " + again};
    case SignatureVerdict::Unsigned:
    case SignatureVerdict::Valid:
        break;
    }
    return {"", ""};
}

std::string SignatureStatusFile(const std::string& name, const SignatureCommand& command)
{
    return name + "." + command.name + ".status";
}

std::string SignatureOutputFile(const std::string& name, const SignatureCommand& command)
{
    return name + "." + command.name + ".out";
}

bool ParseCommandStatus(const std::string& text, int& status)
{
    std::string digits = text;
    if (!digits.empty() && digits.back() == '\n')
        digits.pop_back();
    if (!digits.empty() && digits.back() == '\r')
        digits.pop_back();
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    status = std::stoi(digits);
    return status <= 255;
}
