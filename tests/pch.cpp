// The source that the tests' shared precompiled headers are built with.
