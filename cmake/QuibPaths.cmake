# quib_native_path(<path> <out var for the platform form> <out var for the forward form>)
# The form in which a program of this build sees a path of the build machine:
# unchanged on Linux; on Windows (under Wine) on drive Z: with backslashes, as
# winepath -w gives it.
function(quib_native_path path out_native out_forward)
  if(WIN32)
    if(path MATCHES "^/")
      set(path "Z:${path}")
    endif()
    string(REPLACE "/" "\\" path "${path}")
  endif()
  string(REPLACE "\\" "/" forward "${path}")
  set(${out_native} "${path}" PARENT_SCOPE)
  set(${out_forward} "${forward}" PARENT_SCOPE)
endfunction()
