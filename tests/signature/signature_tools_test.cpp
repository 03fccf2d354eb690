// The signature checks as the controller runs them (SignatureCommands, with
// the real osslsigncode and openssl), on a Windows program signed by a
// certificate chain that the test makes with openssl: each way a signature
// can fail is told apart from the others, and an unsigned file is unsigned.
// The program is QUORVIN_SIGNED_PROGRAM (the build's quorvin.exe); the files
// go into a folder whose name holds a blank.
#include "signature.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs words, with standard output and standard error together.
CommandResult RunCommand(const std::vector<std::string>& words)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {false, 0, "pipe failed"};
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], 1);
        dup2(pipeEnds[1], 2);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        const int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, 0);
        std::vector<char*> argv;
        for (const std::string& word : words)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        setenv("LC_ALL", "C", 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    std::string output;
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<size_t>(got));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return {true, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), output};
}

std::string Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void Write(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

class SignatureToolsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* program = getenv("QUORVIN_SIGNED_PROGRAM");
        ASSERT_NE(program, nullptr) << "QUORVIN_SIGNED_PROGRAM names no program";
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/signature test.XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        folder = pattern;
        plain = In("plain.exe");
        Write(plain, Bytes(program));
        ASSERT_FALSE(Bytes(plain).empty());
        Write(In("leaf.cnf"), "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=codeSigning\n");
        Write(In("ca.cnf"), "[ca]\ndefault_ca=test\n[test]\ndatabase=" + In("index.txt") +
                                "\nserial=" + In("serial") + "\nnew_certs_dir=" + folder +
                                "\ndefault_md=sha256\npolicy=any\nx509_extensions=leaf\n[any]\ncommonName=supplied\n"
                                "[leaf]\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                                "extendedKeyUsage=codeSigning\n");
        Write(In("index.txt"), "");
        Write(In("serial"), "01\n");
        Must({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", In("root.key"), "-out",
              In("root.crt"), "-subj", "/CN=Quorvin Test Root", "-days", "30"});
        Must({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", In("leaf.key"), "-out", In("leaf.csr"),
              "-subj", "/CN=Quorvin Test Signer"});
        Must({"openssl", "x509", "-req", "-in", In("leaf.csr"), "-CA", In("root.crt"), "-CAkey", In("root.key"),
              "-CAcreateserial", "-out", In("leaf.crt"), "-days", "10", "-extfile", In("leaf.cnf")});
        // Valid for a month of 2020 only.
        Must({"openssl", "ca", "-batch", "-config", In("ca.cnf"), "-cert", In("root.crt"), "-keyfile",
              In("root.key"), "-in", In("leaf.csr"), "-out", In("old.crt"), "-startdate", "20200101000000Z",
              "-enddate", "20200201000000Z"});
    }

    void TearDown() override
    {
        if (!folder.empty())
            RunCommand({"rm", "-rf", "--", folder});
    }

    std::string In(const std::string& name) const { return folder + "/" + name; }

    void Must(const std::vector<std::string>& words)
    {
        const CommandResult result = RunCommand(words);
        ASSERT_TRUE(result.ran && result.status == 0) << words[0] << " " << words[1] << ": " << result.output;
    }

    // plain signed by certificate, its chain's root added, as file.
    std::string Signed(const std::string& certificate, const std::string& file)
    {
        Must({"osslsigncode", "sign", "-certs", In(certificate), "-ac", In("root.crt"), "-key", In("leaf.key"),
              "-in", plain, "-out", In(file)});
        return In(file);
    }

    // The verdict on file, from the commands as the controller runs them.
    SignatureResult Checked(const std::string& file)
    {
        std::vector<CommandResult> results;
        for (const SignatureCommand& command : SignatureCommands) {
            std::vector<std::string> words;
            for (const char* word : command.words) {
                const std::string w = word;
                words.push_back(w == SignedFileWord     ? file
                                : w == SignatureWord    ? file + ".signature.pem"
                                : w == CertificatesWord ? file + ".certificates.pem"
                                                        : w);
            }
            results.push_back(RunCommand(words));
        }
        return DecideSignature("setup.exe", results);
    }

    std::string folder;
    std::string plain;
};

TEST_F(SignatureToolsTest, EachFaultIsToldApart)
{
    const std::string good = Signed("leaf.crt", "good.exe");
    std::string bytes = Bytes(good);
    // The signature value ends the file's signature, which ends the file
    // but for a few bytes of padding; the digest leaves the signature out.
    std::string damaged = bytes;
    damaged[damaged.size() - 24] ^= 0x5A;
    Write(In("damaged.exe"), damaged);
    std::string changed = bytes;
    changed[1100] ^= 0x5A;
    Write(In("changed.exe"), changed);
    const std::string expired = Signed("old.crt", "expired.exe");

    const struct {
        std::string file;
        SignatureVerdict verdict;
        const char* signer;  // osslsigncode stops at a digest that differs before it shows one
    } cases[] = {
        // The test's root is in no store the system trusts.
        {good, SignatureVerdict::UntrustedRoot, "/CN=Quorvin Test Signer"},
        {In("damaged.exe"), SignatureVerdict::DamagedValue, "/CN=Quorvin Test Signer"},
        {In("changed.exe"), SignatureVerdict::DigestMismatch, ""},
        {expired, SignatureVerdict::Expired, "/CN=Quorvin Test Signer"},
        {plain, SignatureVerdict::Unsigned, ""},
    };
    for (const auto& c : cases) {
        const SignatureResult result = Checked(c.file);
        EXPECT_EQ(static_cast<int>(result.verdict), static_cast<int>(c.verdict)) << c.file;
        EXPECT_EQ(result.signer, c.signer) << c.file;
    }
}

}  // namespace
