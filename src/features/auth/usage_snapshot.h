#pragma once
// Whether the stored usage counters of the account (`auth.monthlyLimit`,
// `auth.wordsThisMonth`) may be trusted to refuse a product-cloud request
// before it is sent. Set after a sign-in and after the service reported an
// exhausted allowance; never cleared while the process runs.
namespace sorvanta::auth {

// One process-wide flag (relaxed: it orders nothing else).
void arm_usage_snapshot();
bool usage_snapshot_armed();

// Clears the flag (tests only).
void reset_usage_snapshot_for_tests();

}  // namespace sorvanta::auth
