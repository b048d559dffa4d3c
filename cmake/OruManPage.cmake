# Writes the oru tool's man page from its own help: help2man turns `oru --help` and
# `oru --version` into the page, and a COMMANDS section carries every subcommand's `--help`.
# Run as: cmake -DTOOL=<oru> -DHELP2MAN=<help2man> -DOUTPUT=<oru.1.gz> -P OruManPage.cmake
get_filename_component(tool_directory "${TOOL}" DIRECTORY)
get_filename_component(tool_name "${TOOL}" NAME)
# Run through PATH so that the usage lines say "oru", not the build folder's path.
set(ENV{PATH} "${tool_directory}:$ENV{PATH}")

execute_process(COMMAND ${tool_name} --help OUTPUT_VARIABLE overview COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "\nSubcommands:\n.*" listing "${overview}")
string(REGEX MATCHALL "\n  [a-z][a-z0-9_-]*" commands "${listing}")
if(NOT commands)
  message(FATAL_ERROR "${tool_name} --help lists no subcommands")
endif()

set(include_text "[COMMANDS]\nEach command has its own options; ")
string(APPEND include_text "\\fB${tool_name} \\fIcommand\\fB \\-\\-help\\fR shows them.\n")
foreach(entry ${commands})
  string(STRIP "${entry}" command)
  execute_process(COMMAND ${tool_name} ${command} --help OUTPUT_VARIABLE help
                  COMMAND_ERROR_IS_FATAL ANY)
  # Plain text into roff: backslashes and hyphens literal, no line read as a request.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REPLACE "-" "\\-" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND include_text ".SS ${command}\n.nf\n${help}.fi\n")
endforeach()

get_filename_component(output_directory "${OUTPUT}" DIRECTORY)
set(include_file "${output_directory}/oru-commands.h2m")
set(page "${output_directory}/oru.1")
file(WRITE "${include_file}" "${include_text}")
execute_process(
  COMMAND ${HELP2MAN} --no-info --section=1
          "--name=fingerprint scanner, extraction and matching tool"
          "--include=${include_file}" "--output=${page}" ${tool_name}
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND gzip -9 -n -c "${page}" OUTPUT_FILE "${OUTPUT}" COMMAND_ERROR_IS_FATAL ANY)
