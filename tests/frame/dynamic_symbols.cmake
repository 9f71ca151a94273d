# The lines of `nm -D --defined-only` on a library, for the scripts that
# check the component's exported names: each "address [size] kind name".
# EXTRA: nm's further options (-C to demangle, -S for sizes).
function(ga_dynamic_symbol_lines nm library extra out)
  execute_process(COMMAND "${nm}" -D --defined-only ${extra} "${library}"
                  OUTPUT_VARIABLE table RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${nm} failed on ${library}")
  endif()
  # A demangled name may hold a semicolon (none do today): keep it whole.
  string(REPLACE ";" "\\;" table "${table}")
  string(REPLACE "\n" ";" lines "${table}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()
