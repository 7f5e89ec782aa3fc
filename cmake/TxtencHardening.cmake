# The hardening Debian builds its packages with (what `dpkg-buildflags` gives with
# every hardening feature on), for every target, ours and the compiled-in probers
# alike: a stack protector on every function with arrays or addresses taken,
# checked string and memory functions (fortify), position-independent programs
# (PIE), a read-only relocation table once loading is done (relro) and every symbol
# bound at start (bindnow), and format strings that cannot be a hole.
# Sanitizer and fuzz builds go without: they instrument the same calls themselves,
# and exist for tests, not for users.
option(TXTENC_HARDENING "Build with Debian's hardening flags" ON)

if(TXTENC_HARDENING AND NOT TXTENC_FUZZ AND NOT TXTENC_SANITIZE)
  # PIE as Debian's compiler makes it by default, said explicitly for one that does
  # not. Not CMake's position-independent code for every target: that compiles the
  # static libraries as for a shared one (-fPIC), whose thread-local variables then
  # take a call into the dynamic loader on every use.
  add_compile_options(-fPIE -fstack-protector-strong -Wformat -Werror=format-security)
  add_link_options(-pie)
  # Fortify works through the optimiser: without it glibc warns on every file, so
  # builds without optimisation (Debug) leave it out. An earlier definition (some
  # compilers set one) is replaced, not repeated.
  set(_optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
  add_compile_options($<${_optimised}:-U_FORTIFY_SOURCE> $<${_optimised}:-D_FORTIFY_SOURCE=2>)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
