// liblmvcxxrt.so: the C++ runtime of the libraries that the driver loads
// and unloads per export. It has no code of its own: its link pulls the
// entries listed in cmake/cxxrt.syms out of the static runtime and exports
// them under a version of this system's own. It is linked -z nodelete, so
// the state the runtime sets up when it is loaded (the exception emergency
// pool) is set up once per process, however many exports load and unload
// the modules that use it.
