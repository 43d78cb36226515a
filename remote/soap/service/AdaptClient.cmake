# Adapts the client stubs that soapcpp2 generated:
#
# - a call begins through tavix_begin and an answer's envelope through
#   tavix_envelope_begin_in (AnswerCheck.h), so that every answer is checked
#   as it arrives;
# - an answer's body and envelope end through tavix_body_end_in and
#   tavix_envelope_end_in (TavixText.h), which refuse text left before the
#   end tag and an end tag of another name.
#
# Fails the build when the generated code no longer has the shape it rewrites.
#
#   cmake -DIN=<soapClient.cpp> -DOUT=<adapted copy> -P AdaptClient.cmake

if(NOT IN OR NOT OUT)
  message(FATAL_ERROR "AdaptClient.cmake needs -DIN and -DOUT")
endif()

file(READ "${IN}" source)

foreach(call begin envelope_begin_in body_end_in envelope_end_in)
  set(runtime "soap_${call}(soap)")
  string(FIND "${source}" "${runtime}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "AdaptClient: no ${runtime} found in ${IN}; has the generator changed?")
  endif()
  string(REPLACE "${runtime}" "tavix_${call}(soap)" source "${source}")
endforeach()

string(FIND "${source}" "#include \"soapH.h\"" at)
if(at EQUAL -1)
  message(FATAL_ERROR "AdaptClient: no include of soapH.h found in ${IN}")
endif()
string(REPLACE "#include \"soapH.h\""
       "#include \"soapH.h\"\n#include \"remote/soap/service/AnswerCheck.h\"\n#include \"remote/soap/service/TavixText.h\""
       source "${source}")

file(WRITE "${OUT}.tmp" "${source}")
file(RENAME "${OUT}.tmp" "${OUT}")
