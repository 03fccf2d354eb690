// Writes signature.env: the commands by which try-medium.sh checks the
// signatures of a medium's programs, from the judge's own list
// (lib/judge/signature.h), and where it leaves what they answered, for the
// script, which sources the file (the package ships it in tools/). The script
// keeps no copy of them, so that the judge decides on the answers of the very
// commands it expects.
//
//   signature_env FILE
//
// Bash assignments, one a line: each command's words as an array, every word
// in single quotes.
#include <stdio.h>
#include <string.h>

#include "signature.h"

namespace {

// Every word is written in single quotes, which hold any byte but a quote.
bool Quotable(const char* word)
{
    return strchr(word, '\'') == nullptr && strchr(word, '\n') == nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: signature_env FILE\n");
        return 2;
    }
    for (const SignatureCommand& command : SignatureCommands) {
        for (const char* word : command.words) {
            if (!Quotable(word) || !Quotable(command.name)) {
                fprintf(stderr, "signature_env: the command %s has a word that cannot be quoted\n", command.name);
                return 1;
            }
        }
    }
    FILE* out = fopen(argv[1], "w");
    if (out == nullptr) {
        perror(argv[1]);
        return 1;
    }
    fprintf(out,
            "# The commands that check the signatures of a medium's programs, from the\n"
            "# judge's own list: written by the build, sourced by try-medium.sh. Each\n"
            "# runs once for each file, in this order, whatever the one before answered;\n"
            "# its words stand for the file, the signature and the certificates it\n"
            "# carries. What each answered goes to the judge as FILE.NAME.status (the\n"
            "# exit status) and FILE.NAME.out (the output, at most the bytes kept).\n"
            "SIGNATURE_FILE_WORD='%s'\n"
            "SIGNATURE_SIGNATURE_WORD='%s'\n"
            "SIGNATURE_CERTIFICATES_WORD='%s'\n"
            "SIGNATURE_OUTPUT_KEPT=%u\n"
            "SIGNATURE_COMMANDS=(",
            SignedFileWord, SignatureWord, CertificatesWord, static_cast<unsigned>(SignatureOutputKept));
    for (size_t i = 0; i < SignatureCommands.size(); ++i)
        fprintf(out, "%s'%s'", i == 0 ? "" : " ", SignatureCommands[i].name);
    fprintf(out, ")\n");
    for (size_t i = 0; i < SignatureCommands.size(); ++i) {
        fprintf(out, "SIGNATURE_COMMAND_%u=(", static_cast<unsigned>(i));
        const std::vector<const char*>& words = SignatureCommands[i].words;
        for (size_t w = 0; w < words.size(); ++w)
            fprintf(out, "%s'%s'", w == 0 ? "" : " ", words[w]);
        fprintf(out, ")\n");
    }
    if (fclose(out) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
