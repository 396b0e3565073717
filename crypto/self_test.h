// Known-answer checks of the built-in algorithms, run when the library starts.
// An algorithm whose check fails (a miscompiled or wrongly dispatched processor
// path) is disabled: CryptoOpen refuses it until the next start. The library
// does not log; its caller reports the failures.
#pragma once

#include <string>
#include <vector>

struct CryptoAlgorithm;

// Checks every registered built-in algorithm through the library's own handles
// and disables those that fail. CryptoPluginInit runs it after registration.
void CryptoSelfTestRun();

// Names of the algorithms the last run disabled, in check order (empty: all passed).
std::vector<std::string> CryptoSelfTestFailures();

// True when handles must not be opened on this descriptor.
bool CryptoSelfTestDisabled(const CryptoAlgorithm* algorithm);

// Tests only: the named algorithm's check fails at every following run; null or
// empty restores normal checking.
void CryptoSelfTestForceFailure(const char* name);
