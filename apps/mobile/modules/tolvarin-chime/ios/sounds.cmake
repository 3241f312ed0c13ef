# The chime module's interface sounds, made at build time with sox (short
# sine tones, deterministic bytes) into a resource bundle folder.
#
# tolvarin_chime_sounds(<folder> <outputs-variable>) adds one build rule per
# sound and sets <outputs-variable> to the files it makes.
function(tolvarin_chime_sounds folder outputs)
  find_program(SOX_PROGRAM sox REQUIRED)
  # name, tone (Hz), length (s)
  set(sounds
    opening 660 0.30
    effect-saved-a 880 0.12
    effect-saved-b 988 0.12
    effect-saved-c 1047 0.12
    effect-sealed 523 0.18
    effect-sealed-alt 587 0.18
    effect-letter-opened 740 0.20
    effect-letter-opened-alt 831 0.20)
  set(made "")
  list(LENGTH sounds count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 3)
    math(EXPR j "${i} + 1")
    math(EXPR k "${i} + 2")
    list(GET sounds ${i} name)
    list(GET sounds ${j} tone)
    list(GET sounds ${k} length)
    add_custom_command(OUTPUT ${folder}/${name}.wav
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      COMMAND ${SOX_PROGRAM} -D -n -r 44100 -c 1 -b 16 ${folder}/${name}.wav
              synth ${length} sine ${tone} fade q 0.005 ${length} 0.06 vol 0.5
      DEPENDS ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      COMMENT "Making the interface sound ${name}.wav"
      VERBATIM)
    list(APPEND made ${folder}/${name}.wav)
  endforeach()
  set(${outputs} ${made} PARENT_SCOPE)
endfunction()
