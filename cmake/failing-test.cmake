# Run with cmake -D "REASON=..." -P as a test that cannot pass: it fails, by its exit status, and
# says why.
message(FATAL_ERROR "${REASON}")
