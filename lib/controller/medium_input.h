// The media as the tool takes them: a folder copied whole, links followed;
// an ISO image or a zip file listed and unpacked by the medium's user, with
// a cleared environment, in a mount namespace of its own onto a file
// system of JUDGE_UNPACKED_CAP_MB, its
// names checked (none outside it, no two that differ only in letter case,
// no link that leads out), and then copied the same way. Every name taken
// from a medium is shown escaped.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "users.h"

struct MediumInput {
    const std::map<std::string, std::string>& programs;
    RunUser runner;
    bool quiet = false;
    // bubblewrap, which each helper that reads the medium (unzip, xorriso,
    // the signature checks) runs in, from an empty root, with no network
    // and no user namespace where it takes --disable-userns; empty without
    // the sandbox.
    std::string bwrap;
    bool disableUserns = false;
};

// The medium source of kind (folder, iso, zip) whole in the folder copy,
// which exists; an ISO image's volume label, or empty. Refuses (CannotTry)
// with the cause.
std::string LayMedium(const MediumInput& input, const std::string& source, const std::string& kind,
                      const std::string& copy);

// The copy of the medium shown as medium holds the launcher and its
// settings, and the launcher and the installer, where there is one, are
// Windows programs; refuses otherwise. (A missing installer is the first
// start's failure, which the judge names.)
void CheckMedium(const std::string& copy, const std::string& medium);

// Whether bytes begin as every image that Windows starts: "MZ", and "PE"
// and two zero bytes at the offset that its bytes 60 to 63 give.
bool IsWindowsProgram(const std::string& bytes);

// The name in folder that is name, its letter case aside, as Windows finds
// it; empty when there is none.
std::string MediumFile(const std::string& folder, const std::string& name);

// Two names of one folder that differ only in letter case ("A/Setup.exe"
// and "A/setup.exe"), the first pair found below folder; false when none.
bool FindCaseClash(const std::string& folder, std::string& first, std::string& second);

// The drive, as Wine names its type, of the medium whose copy is copy, of
// kind: an ISO image is a CD (cdrom), a zip file a removable drive (floppy),
// a folder a CD when it holds autorun.inf, else a removable drive.
std::string DriveType(const std::string& copy, const std::string& kind);

// The Authenticode signatures of the launcher and the installer in copy,
// checked by the judge's own list of commands (SignatureCommands), each run
// as the medium's user with a cleared environment, in scratch, a folder that
// user may write (where the signature and its certificates go); each
// command's exit status and output, at most SignatureOutputKept bytes, left
// in the folder out, which it makes, as the judge reads them. Nothing
// without osslsigncode and openssl, which it then says. Refuses (CannotTry)
// where out cannot be written.
void CheckSignatures(const MediumInput& input, const std::string& copy, const std::string& scratch,
                     const std::string& out);

// Everything below folder without write permission.
void MakeReadOnly(const std::string& folder);

// A new prefix made for the cache tidied: no drive but C:, no name of the
// server's folder, and the shell folders that Wine linked to the home
// folder made folders of their own.
void TidyNewPrefix(const std::string& prefix);
