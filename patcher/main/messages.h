// The texts of the installer's own dialogue and procedure, each defined once. The
// layers below it keep theirs, each defined once where it arises, since they cannot
// depend on this one: the saved language switch's lines in
// patcher/settings/set_language.cpp, the engine's verification error in
// patcher/patch/apply.cpp and "este parche está dañado" in patcher/patch/container.cpp.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "patcher/patch/bundle.h"

namespace quillmere::messages {

inline constexpr std::string_view banner = "Parche en español de Quillmere";
inline constexpr std::string_view errorPrefix = "Error:";
inline constexpr std::string_view pressEnter = "Pulsa Intro para cerrar esta ventana.";

// Locating the game.
inline constexpr std::string_view gameNotNextToPatch =
    "No se encuentra Quillmere.exe junto a este parche.";
inline constexpr std::string_view askForFolder =
    "Escribe o pega la carpeta del juego y pulsa Intro.";
inline constexpr std::string_view noFolderGiven = "no se ha indicado la carpeta del juego";

// Another installer working in the same folder: a second run of this one (a
// double-click made twice), or an older one, built before the folder lock, writing
// under the same temporary name.
inline constexpr std::string_view anotherInstallerUnderWay =
    "otro instalador se está ejecutando en la carpeta del juego. Espera a que termine y "
    "vuelve a intentarlo si hace falta. No se ha cambiado nada";
// The game's file changed between its check and its replacement (a store's updater).
inline constexpr std::string_view gameChanged =
    "el juego ha cambiado mientras se instalaba la traducción (quizá lo ha actualizado la tienda). "
    "Vuelve a ejecutar este parche. No se ha cambiado nada";

// Checking the release.
inline constexpr std::string_view checking = "Comprobando";
inline constexpr std::string_view mayTakeAMinute = "Puede tardar hasta un minuto.";
inline constexpr std::string_view cannotReadGame = "no se ha podido leer el juego";
inline constexpr std::string_view alreadyInstalled =
    "La traducción al español ya está instalada.";
inline constexpr std::string_view wrongRelease =
    "esta no es la versión del juego para la que se hizo este parche. No se ha cambiado nada.";
inline constexpr std::string_view foundDigest = "SHA-256 encontrado:";
// "SHA-256 esperado:" for a single patch, "SHA-256 esperado (Steam 1.0.3):" for each
// release of a bundle, in its order; then "SHA-256 encontrado:". Each line is led by
// a line feed, to follow the sentence that explains them.
inline std::string digestLines(std::span<const PatchEntry> releases, const Digest& found) {
  std::string lines;
  for (const PatchEntry& release : releases) {
    lines += "\nSHA-256 esperado";
    if (!release.label.empty()) lines += " (" + release.label + ")";
    lines += ": " + hexDigest(release.header.fromHash);
  }
  lines += '\n';
  lines += foundDigest;
  lines += ' ' + hexDigest(found);
  return lines;
}

// Replacing the game file.
inline constexpr std::string_view cannotRead = "no se ha podido leer";  // + a file name
inline constexpr std::string_view otherFileNamedLead = "ya hay otro archivo llamado";
inline constexpr std::string_view otherFileNamedTail =
    ". Muévelo o cámbiale el nombre y vuelve a ejecutar este parche. No se ha cambiado nada";
// "ya hay otro archivo llamado "NAME". Muévelo o ... No se ha cambiado nada".
inline std::string otherFileNamed(std::string_view name) {
  return std::string(otherFileNamedLead) + ' ' + quoted(name) + std::string(otherFileNamedTail);
}
inline constexpr std::string_view installing =
    "La versión del juego es correcta. Instalando la traducción al español.";
inline constexpr std::string_view cannotCreatePatched =
    "no se ha podido crear el juego parcheado, así que no se ha cambiado nada";
inline constexpr std::string_view cannotRenameGame =
    "no se ha podido cambiar el nombre del juego. Ciérralo si está abierto y vuelve a "
    "intentarlo. No se ha cambiado nada";
inline constexpr std::string_view cannotReplaceGame =
    "no se ha podido sustituir el juego. Ciérralo si está abierto y vuelve a intentarlo. No se "
    "ha cambiado nada";
inline constexpr std::string_view cannotPlacePatched = "no se ha podido colocar el juego parcheado";
inline constexpr std::string_view done = "Listo. Quillmere ya está en español.";
inline constexpr std::string_view frenchKept =
    "El juego en francés se ha guardado como Quillmere (original FR).exe.";

// Updating an earlier version of the translation from the French copy.
inline std::string earlierFound(std::string_view label) {
  return "Se ha encontrado una versión anterior de la traducción (" + std::string(label) +
         "). Actualizándola a esta versión.";
}
// " (Steam 1.0.3)" after a text that names a release, or nothing for a release
// without a label.
inline std::string releaseNamed(std::string_view label) {
  return label.empty() ? std::string() : " (" + std::string(label) + ")";
}
inline std::string frenchCopyMissing(std::string_view releaseLabel) {
  return "falta la copia en francés del juego" + releaseNamed(releaseLabel) +
         ", \"Quillmere (original FR).exe\", que hace falta para actualizar la traducción. No se "
         "ha cambiado nada";
}
inline std::string frenchCopyForeign(std::string_view releaseLabel) {
  return "\"Quillmere (original FR).exe\" no es la copia en francés del juego" + releaseNamed(releaseLabel) +
         " que hace falta para actualizar la traducción. No se ha cambiado nada";
}
inline constexpr std::string_view cannotReplaceEarlier =
    "no se ha podido sustituir la versión anterior de la traducción. Cierra el juego si está "
    "abierto y vuelve a intentarlo. No se ha cambiado nada";

// A French copy of another release, kept under a name of its own.
inline std::string olderCopyKept(std::string_view releaseLabel, std::string_view fileName) {
  return "La copia en francés de otra versión del juego" + releaseNamed(releaseLabel) +
         " se ha guardado como \"" + std::string(fileName) + "\". Puedes borrarla si ya no la necesitas.";
}
inline constexpr std::string_view cannotMoveOlderCopy =
    "no se ha podido apartar la copia en francés de otra versión del juego, así que no se ha "
    "cambiado nada";

// A game folder in which the system refuses changes.
inline constexpr std::string_view folderNeedsAdministrator =
    "La carpeta del juego está protegida: solo se puede cambiar con permisos de administrador.";
inline constexpr std::string_view runAsAdministrator =
    "Haz clic con el botón derecho en este parche y elige \"Ejecutar como administrador\".";
inline constexpr std::string_view folderProtectedFromAdministrator =
    "La carpeta del juego está protegida incluso para un administrador.";
inline constexpr std::string_view checkReadOnly =
    "Comprueba que la carpeta no sea de solo lectura y que se pueda escribir en ella.";
inline constexpr std::string_view folderProtected =
    "La carpeta del juego está protegida: no tienes permiso para cambiar archivos en ella.";
inline constexpr std::string_view checkPermissions =
    "Comprueba los permisos de la carpeta y vuelve a ejecutar este parche.";
inline constexpr std::string_view offerAdministrator =
    "¿Quieres que lo intente ahora como administrador? Escribe S y pulsa Intro.";
inline constexpr std::string_view administratorRunInstalled =
    "Como administrador, el parche ha terminado bien: Quillmere ya está en español.";
inline constexpr std::string_view administratorRunFailed =
    "Como administrador, el parche tampoco ha podido terminar; su propia ventana ha explicado por qué.";
inline constexpr std::string_view administratorRunNotStarted =
    "No se ha podido ejecutar el parche como administrador:";

// The game found in the player's store libraries, before asking for its folder.
// "Se ha encontrado el juego en la biblioteca de Steam: C:\...\Quillmere".
inline std::string foundInLibrary(std::string_view store, std::string_view folder) {
  return "Se ha encontrado el juego en la biblioteca de " + std::string(store) + ": " + std::string(folder);
}
inline constexpr std::string_view installThereOrType =
    "Pulsa Intro para instalar la traducción ahí, o escribe o pega otra carpeta y pulsa Intro.";
inline constexpr std::string_view foundInSeveral = "Se ha encontrado el juego en varias bibliotecas:";
// "1. Steam: C:\...\Quillmere", one line for each.
inline std::string foundChoice(size_t number, std::string_view store, std::string_view folder) {
  return std::to_string(number) + ". " + std::string(store) + ": " + std::string(folder);
}
inline constexpr std::string_view chooseOrType =
    "Pulsa Intro para instalar la traducción en la 1, escribe el número de otra, o escribe o pega "
    "otra carpeta y pulsa Intro.";

}  // namespace quillmere::messages
