# Adapts the serializers that soapcpp2 generated, so that every structure is read
# as the service's readers must, and texts are written so that null and empty
# stay apart (TavixText.h):
#
# - an unqualified child is matched by its local name whatever prefix it carries
#   ("flag" becomes ":flag"); gSOAP 2.8's readers would skip <x:flag> as unknown;
# - a text element is read through tavix_instring, which gives a null text for
#   the self-closing form where gSOAP 2.8 gives an empty one;
# - an xsd:string is written through tavix_outstring, which writes an empty
#   text with start and end tag where gSOAP 2.8 writes the self-closing form;
# - a structure ends through tavix_element_end_in, which refuses text left
#   before its end tag and an end tag of another name.
#   (A null text is left out by the generated writers themselves: the response
#   texts are declared optional in tavix.h, the request texts are so already.)
#
# Each step fails the build when the generated code no longer has the shape it
# rewrites.
#
#   cmake -DIN=<soapC.cpp> -DOUT=<adapted copy> -P AdaptReaders.cmake

if(NOT IN OR NOT OUT)
  message(FATAL_ERROR "AdaptReaders.cmake needs -DIN and -DOUT")
endif()

file(READ "${IN}" source)

function(require_found pattern text what)
  string(REGEX MATCH "${pattern}" hit "${text}")
  if(NOT hit)
    message(FATAL_ERROR "AdaptReaders: no ${what} found in ${IN}; has the generator changed?")
  endif()
endfunction()

# 1. Children matched by local name.
set(unqualified_child "(soap_in_[A-Za-z0-9_]+\\(soap, \")([A-Za-z_][A-Za-z0-9_.-]*\")")
require_found("${unqualified_child}" "${source}" "unqualified child reader")
string(REGEX REPLACE "${unqualified_child}" "\\1:\\2" source "${source}")
string(REGEX MATCH "${unqualified_child}" left "${source}")
if(left)
  message(FATAL_ERROR "AdaptReaders: '${left}' was not rewritten")
endif()

# 2. Text elements read through tavix_instring.
set(text_reader "= soap_instring\\(soap, ")
require_found("${text_reader}" "${source}" "text reader")
string(REGEX REPLACE "${text_reader}" "= tavix_instring(soap, " source "${source}")

# 3. The text writer of xsd:string, the one type of every text child.
set(text_writer "return soap_outstring\\(soap, tag, id, a, type, SOAP_TYPE_xsd__string\\);")
require_found("${text_writer}" "${source}" "xsd:string writer")
string(REGEX REPLACE "${text_writer}" "return tavix_outstring(soap, tag, id, a, type, SOAP_TYPE_xsd__string);"
       source "${source}")

# 4. A structure ends at its own end tag, with no text left before it.
set(struct_end "soap_element_end_in\\(soap, tag\\)")
require_found("${struct_end}" "${source}" "structure end")
string(REGEX REPLACE "${struct_end}" "tavix_element_end_in(soap, tag)" source "${source}")

# A child that is written as an empty element when null (a text declared
# required) would send <x/>, which reads as null here but as empty elsewhere.
string(REGEX MATCH "soap_element_empty\\(soap, \"[^\"]*\"" required "${source}")
if(required)
  message(FATAL_ERROR "AdaptReaders: '${required}': declare that text optional in tavix.h")
endif()

string(REPLACE "#include \"soapH.h\"" "#include \"soapH.h\"\n#include \"remote/soap/service/TavixText.h\"" source "${source}")
require_found("remote/soap/service/TavixText.h" "${source}" "include of soapH.h")

file(WRITE "${OUT}.tmp" "${source}")
file(RENAME "${OUT}.tmp" "${OUT}")
