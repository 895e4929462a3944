/*
 * Builds the version string and the Spanish help and returns them as text without printing; the
 * help's first line starts with versionLine(), so both follow QLPATCH_VERSION.
 */
#include "tools/qlpatch/welcome/help_text.h"

namespace quillmere {

std::string versionLine() { return std::string("qlpatch ") + QLPATCH_VERSION; }

std::vector<std::string> helpLines(PathStyle style) {
  // The quotes belong to the text shown: "Steam FR" holds a space, and without them a shell would
  // split the path into two arguments.
  const std::string french = "\"" + joinPath(style, "Steam FR", "Quillmere.exe") + "\"";
  const std::string spanish = "\"" + joinPath(style, "Steam ES", "Quillmere.exe") + "\"";
  // The examples form a chain, so a file name changed in one must change in the others: make
  // writes the steam.qlpatch that bundle and apply take.
  return {
      versionLine() + ": hace el instalador de vuestra traducción de Quillmere para los jugadores.",
      "Lo más sencillo: suelta sobre qlpatch el Quillmere.exe francés y el traducido, a la vez.",
      style == PathStyle::windows ? "O escribe una orden en una ventana de comandos (en PowerShell, .\\qlpatch.exe):"
                                  : "O escribe una orden en un terminal (./qlpatch en su carpeta):",
      "  make       qlpatch make " + french + " " + spanish + " steam.qlpatch",
      "  bundle     qlpatch bundle quillmere-es.qlpatch \"Steam 1.0.3=steam.qlpatch\" \"GOG 1.0.3=gog.qlpatch\"",
      "  installer  qlpatch installer quillmere-es.qlpatch quillmere-parche-es.exe",
      "  info       qlpatch info quillmere-parche-es.exe",
      "  apply      qlpatch apply " + french + " steam.qlpatch prueba.exe",
      "  ayuda      qlpatch ayuda",
      "La guía LEEME.txt, junto a qlpatch, lo explica paso a paso.",
  };
}

}  // namespace quillmere
