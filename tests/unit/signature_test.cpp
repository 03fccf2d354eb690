// The decision on a signature from what its checks answered: a table of
// exit statuses and outputs, as osslsigncode and openssl give them, to the
// verdict, and the words of a failure. The checks themselves, run on
// programs signed by a chain made for the test, are in
// tests/signature/signature_tools_test.cpp.
#include "signature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct DecisionCase {
    const char* name;
    std::vector<CommandResult> results;  // verify, extract, certificates, verify-own
    SignatureVerdict verdict;
    const char* signer;
};

void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

const char Signer[] = "\t\tSubject: /CN=Quorvin Example\n\t\tIssuer : /CN=Test Root\n";
const CommandResult Done = {true, 0, ""};
const CommandResult Failed = {true, 1, "Failed\n"};

const DecisionCase decisionCases[] = {
    {"VerifiesWhole", {{true, 0, std::string(Signer) + "Signature verification: ok\nSucceeded\n"}, Done, Done, Done},
     SignatureVerdict::Valid, "/CN=Quorvin Example"},
    {"NoSignature", {{true, 1, "No signature found\nFailed\n"}, {true, 1, "No signature found\n"}, Failed, Failed},
     SignatureVerdict::Unsigned, ""},
    {"DigestMismatch",
     {{true, 1, std::string(Signer) + "Calculated message digest : BB74     MISMATCH!!!\nFailed\n"}, Done, Done,
      {true, 1, "MISMATCH!!!\n"}},
     SignatureVerdict::DigestMismatch, "/CN=Quorvin Example"},
    // The untrusted root stops the first check before the value; the check
    // against the signature's own certificates finds it damaged.
    {"DamagedValue",
     {{true, 1, std::string(Signer) + "Verify error: self-signed certificate in certificate chain\nFailed\n"}, Done,
      Done, {true, 1, "PKCS7_signatureVerify:signature failure\nFailed\n"}},
     SignatureVerdict::DamagedValue, "/CN=Quorvin Example"},
    {"UntrustedRoot",
     {{true, 1, std::string(Signer) + "Verify error: self-signed certificate in certificate chain\nFailed\n"}, Done,
      Done, {true, 0, "Succeeded\n"}},
     SignatureVerdict::UntrustedRoot, "/CN=Quorvin Example"},
    {"RootNotCarried",
     {{true, 1, std::string(Signer) + "Verify error: unable to get local issuer certificate\nFailed\n"}, Done, Done,
      {true, 1, "Verify error: unable to get local issuer certificate\nFailed\n"}},
     SignatureVerdict::UntrustedRoot, "/CN=Quorvin Example"},
    {"ExpiredWithoutTimestamp",
     {{true, 1, std::string(Signer) + "Timestamp is not available\n\tError: certificate has expired\nFailed\n"}, Done,
      Done, {true, 1, "Verify error: certificate has expired\nFailed\n"}},
     SignatureVerdict::Expired, "/CN=Quorvin Example"},
    // A signer's subject is the medium's own text: it makes no failure pass.
    {"ForgedSuccessFails",
     {{true, 1, "\t\tSubject: /CN=Succeeded\nSignature verification: ok\nSucceeded\n"}, Failed, Failed, Failed},
     SignatureVerdict::Unreadable, "/CN=Succeeded"},
    {"NotChecked", {}, SignatureVerdict::Unreadable, ""},
};

class DecisionTest : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(DecisionTest, FollowsTheChecks)
{
    const DecisionCase& c = GetParam();
    const SignatureResult result = DecideSignature("setup.exe", c.results);
    EXPECT_EQ(result.verdict, c.verdict);
    EXPECT_EQ(result.signer, c.signer);
    EXPECT_EQ(SignatureFails(result.verdict),
              c.verdict != SignatureVerdict::Valid && c.verdict != SignatureVerdict::Unsigned);
    if (SignatureFails(result.verdict)) {
        // Every failure names the file.
        const SignatureWords words = SignatureFailure(result);
        EXPECT_NE(words.what.find("setup.exe"), std::string::npos) << words.what;
        EXPECT_FALSE(words.cause.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Checks, DecisionTest, ::testing::ValuesIn(decisionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SignatureTest, UnreadableSaysWhatTheCheckSaid)
{
    const SignatureResult result =
        DecideSignature("quorvin.exe", {{true, 1, "PE checksum : 0\nError: Corrupt DOS file\nFailed\n"}});
    EXPECT_EQ(SignatureFailure(result).cause,
              "osslsigncode says: Error: Corrupt DOS file; sign the file as it is shipped and copy it onto the "
              "medium unchanged");
}

TEST(SignatureTest, StatusFilesHoldAnExitStatus)
{
    const struct {
        const char* text;
        bool read;
        int status;
    } cases[] = {{"0\n", true, 0}, {"255\r\n", true, 255}, {"1", true, 1}, {"256\n", false, 0},
                 {"-1\n", false, 0}, {"", false, 0},       {"1 \n", false, 0}};
    for (const auto& c : cases) {
        int status = -1;
        EXPECT_EQ(ParseCommandStatus(c.text, status), c.read) << c.text;
        if (c.read)
            EXPECT_EQ(status, c.status) << c.text;
    }
}

}  // namespace
