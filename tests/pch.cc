// The source of the precompiled header the test objects share.
