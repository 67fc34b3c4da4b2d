// CmdExec: growable capture buffers over the framework's command runner.
#include "CmdExec.h"

#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

// Appends len bytes to buf (capacity cap, length used), growing it as the
// runner's chunks require. Throws CNoMemory and leaves buf as it was when it
// cannot grow.
void append(char*& buf, unsigned& cap, unsigned& used, const char* chunk, unsigned len) {
  const unsigned long long need = static_cast<unsigned long long>(used) + len + 1;
  if (need > 0xFFFFFFFFull) throw tessel_base::CNoMemory();
  if (need > cap) {
    unsigned long long ncap;
    if (cap == 0) {
      ncap = (len + 1ull > 256) ? 2ull * len : 256;
    } else {
      ncap = 2ull * cap;
      if (len + 1ull > 2ull * cap) ncap = cap + 2ull * len;
    }
    if (ncap < need) ncap = need;
    if (ncap > 0xFFFFFFFFull) ncap = 0xFFFFFFFFull;
    char* nbuf = static_cast<char*>(std::malloc(static_cast<size_t>(ncap)));
    if (nbuf == nullptr) throw tessel_base::CNoMemory();
    if (buf != nullptr) std::memcpy(nbuf, buf, used);
    std::free(buf);
    buf = nbuf;
    cap = static_cast<unsigned>(ncap);
  }
  std::memcpy(buf + used, chunk, len);
  used += len;
  buf[used] = '\0';
}

}  // namespace

CmdExec::CmdExec()
    : tessel_base::CCommand(2048),
      _out(nullptr),
      _outCap(0),
      _outLen(0),
      _err(nullptr),
      _errCap(0),
      _errLen(0) {}

CmdExec::~CmdExec() {
  freeStdout();
  freeStderr();
}

void CmdExec::freeStdout() {
  std::free(_out);
  _out = nullptr;
  _outCap = _outLen = 0;
}

void CmdExec::freeStderr() {
  std::free(_err);
  _err = nullptr;
  _errCap = _errLen = 0;
}

void CmdExec::outputCapture(char* out, int outLen, char* err, int errLen) {
  if (outLen > 0 && out != nullptr) append(_out, _outCap, _outLen, out, static_cast<unsigned>(outLen));
  if (errLen > 0 && err != nullptr) append(_err, _errCap, _errLen, err, static_cast<unsigned>(errLen));
}

int CmdExec::Execute(char* cmdLine, char* const argv[], unsigned int flags, char** outText, char** errText) {
  int status = 0;
  _timedOut = false;
  try {
    runUserCommandWait(cmdLine, argv, "root", &status, flags);
  } catch (const tessel_base::CCommandTimeout&) {
    _timedOut = true;
    // the runner set a failure status; the output read before the deadline
    // is handed back below, as it often says why the command hung
  } catch (...) {
    freeStdout();
    freeStderr();
    // A command that could not be run, or whose output could not be kept,
    // did not succeed: the shell's "cannot run" status stands in for the
    // status it never stored.
    return status != 0 ? status : kCommandNotRun;
  }
  // Hand back copies up to the first NUL; a copy that cannot be made is
  // not handed back.
  if (outText != nullptr && _outLen > 0) {
    char* copy = strdup(_out);
    if (copy != nullptr) *outText = copy;
  }
  if (errText != nullptr && _errLen > 0) {
    char* copy = strdup(_err);
    if (copy != nullptr) *errText = copy;
  }
  freeStdout();
  freeStderr();
  return status;
}
