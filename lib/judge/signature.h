// The Authenticode signature of a medium's program, as Windows would judge
// it: the commands that check it on Linux, outside every sandbox, with
// osslsigncode and openssl, and the decision from what they answered.
// Win32-free: the controller runs the commands, linking this list, and the
// judge decides.
//
// The commands, in order, each run once for each file; every one runs even
// where an earlier one failed:
//   verify        the signature checked whole, against the roots that the
//                 system trusts;
//   extract       the signature, PEM, into the file SIGNATURE;
//   certificates  the certificates that the signature carries, into the
//                 file CERTIFICATES;
//   verify-own    the signature checked against those certificates alone,
//                 so that the signature value is checked apart from any
//                 trust: a chain that no trusted root vouches for stops the
//                 first check before the value is looked at.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

// The words of a command line, in which these words stand for the paths
// that the controller gives them.
extern const char SignedFileWord[];    // the file to check
extern const char SignatureWord[];     // where extract writes the signature
extern const char CertificatesWord[];  // where certificates writes them

struct SignatureCommand {
    const char* name;  // "verify": the command's name in file names and messages
    std::vector<const char*> words;
};
extern const std::vector<SignatureCommand> SignatureCommands;

// What one command did: whether it ran, its exit status, and what it wrote
// to standard output and standard error, together.
struct CommandResult {
    bool ran;
    int status;
    std::string output;
};

enum class SignatureVerdict : unsigned char {
    Unsigned,        // no signature: a note
    Valid,           // it verifies whole
    DigestMismatch,  // the file is not the one that was signed
    DamagedValue,    // the signature value does not verify against the signer's own certificate
    UntrustedRoot,   // it verifies, but no root that the system trusts vouches for its certificate
    Expired,         // its certificate has expired, and it has no timestamp
    Unreadable,      // none of these: the signature cannot be read, or the check failed
};

struct SignatureResult {
    std::string name;      // the file's name on the medium ("setup.exe")
    SignatureVerdict verdict;
    std::string signer;    // the signer's subject, as osslsigncode shows it; empty when none was shown
    std::string detail;    // Unreadable: the first line of the check's error
};

// The verdict on name from the results of SignatureCommands, in their order
// (a missing one counts as not run). Only a signature whose whole check
// passed is Valid, whatever the checks printed.
SignatureResult DecideSignature(const std::string& name, const std::vector<CommandResult>& results);

// Whether the verdict fails the medium.
bool SignatureFails(SignatureVerdict verdict);

// What a failing verdict says, naming the file and the signer, and its
// likely cause.
struct SignatureWords {
    std::string what;
    std::string cause;
};
SignatureWords SignatureFailure(const SignatureResult& result);

// The file names in which the controller hands the judge a command's
// results for the file name: "setup.exe.verify.status" holds the exit status
// in decimal and a line end, "setup.exe.verify.out" the output.
std::string SignatureStatusFile(const std::string& name, const SignatureCommand& command);
std::string SignatureOutputFile(const std::string& name, const SignatureCommand& command);

// The output that the judge reads of a command, at most; the controller
// keeps no more.
constexpr size_t SignatureOutputKept = 65536;

// Reads a status file's text: true, with status, for a decimal number and
// an optional line end.
bool ParseCommandStatus(const std::string& text, int& status);
