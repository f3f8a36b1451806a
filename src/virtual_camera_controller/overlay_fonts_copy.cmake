# Fills the fonts folder of text overlays (FONT_DIR) with one file under
# each name the editor offers. The shipped faces are not packaged here:
# each name holds a system face of similar weight and style, and each
# language's default holds a face that has its script and Latin letters. Run as a script:
#   cmake -DFONT_DIR=<folder> -DSTAMP=<file> -P overlay_fonts_copy.cmake
set(t /usr/share/fonts/truetype)
set(o /usr/share/fonts/opentype)
set(overlay_fonts
  "Alegreya-Black.ttf|${t}/tlwg/Kinnari-Bold.ttf"
  "Alegreya-ExtraBold.ttf|${t}/tlwg/Kinnari-Bold.ttf"
  "Alegreya-Regular.ttf|${t}/tlwg/Kinnari.ttf"
  "AlexBrush-Regular.ttf|${t}/tlwg/Purisa-Oblique.ttf"
  "DroidSansFallbackFull.ttf|${t}/droid/DroidSansFallbackFull.ttf"
  "Anton-Regular.ttf|${t}/tlwg/Loma-Bold.ttf"
  "Arvo-Bold.ttf|${t}/tlwg/Norasi-Bold.ttf"
  "Arvo-Regular.ttf|${t}/tlwg/Norasi.ttf"
  "B612-Regular.ttf|${t}/tlwg/Garuda.ttf"
  "BlackHanSans-Regular.ttf|${t}/tlwg/Garuda-Bold.ttf"
  "CaveatBrush-Regular.ttf|${t}/tlwg/Purisa.ttf"
  "ChillDINGothic_Regular.otf|${t}/tlwg/Loma.ttf"
  "ChillReunion_Sans.otf|${t}/tlwg/Sawasdee.ttf"
  "ChillRoundFRegular.ttf|${t}/tlwg/Sawasdee.ttf"
  "Comfortaa-Regular.ttf|${t}/tlwg/Sawasdee.ttf"
  "ComicNeue-Regular.ttf|${t}/tlwg/Purisa.ttf"
  "DMSans-Bold.ttf|${t}/tlwg/Garuda-Bold.ttf"
  "DMSans-Regular.ttf|${t}/tlwg/Garuda.ttf"
  "DelaGothicOne-Regular.ttf|${t}/tlwg/Loma-Bold.ttf"
  "DouyinSansBold.otf|${t}/tlwg/Garuda-Bold.ttf"
  "FanWunMing-R.ttf|${t}/tlwg/Kinnari.ttf"
  "FjallaOne-Regular.ttf|${t}/tlwg/Loma.ttf"
  "Fontquan-XinYiJiXiangSong-Regular.ttf|${t}/tlwg/Norasi.ttf"
  "JosefinSans-Bold.ttf|${t}/tlwg/Garuda-Bold.ttf"
  "Jost-900-Black.ttf|${t}/tlwg/Loma-Bold.ttf"
  "JuliusSansOne-Regular.ttf|${t}/tlwg/Sawasdee.ttf"
  "KingnamypeYuanmoSC-Regular.ttf|${t}/tlwg/Laksaman.ttf"
  "LINESeedSansKR-Rg.ttf|${o}/noto/NotoSansCJK-Regular.ttc"
  "Lora-Regular.ttf|${t}/tlwg/Norasi.ttf"
  "MiSans-Regular.ttf|${t}/tlwg/Garuda.ttf"
  "Modak-Regular.ttf|${t}/tlwg/Loma-Bold.ttf"
  "Montserrat-Black.ttf|${t}/tlwg/Garuda-Bold.ttf"
  "Montserrat-BlackItalic.ttf|${t}/tlwg/Garuda-BoldOblique.ttf"
  "Montserrat-Regular.ttf|${t}/tlwg/Garuda.ttf"
  "Montserrat-SemiBold.ttf|${t}/tlwg/Garuda-Bold.ttf"
  "NotoNaskhArabic-Regular.ttf|${t}/dejavu/DejaVuSans.ttf"
  "NotoSansDevanagari-Regular.ttf|${t}/lohit-devanagari/Lohit-Devanagari.ttf"
  "NotoSansThai-Regular.ttf|${t}/tlwg/Loma.ttf"
  "Nunito-Black.ttf|${t}/tlwg/Sawasdee-Bold.ttf"
  "Nunito-Medium.ttf|${t}/tlwg/Sawasdee.ttf"
  "OpenSans-Regular.ttf|${t}/tlwg/Garuda.ttf"
  "Orbitron Bold.ttf|${t}/tlwg/TlwgMono-Bold.ttf"
  "Oswald-Bold.ttf|${t}/tlwg/Loma-Bold.ttf"
  "Pattaya-Regular-TTF.ttf|${t}/tlwg/Purisa.ttf"
  "PlayfairDisplay-Regular.ttf|${t}/tlwg/Kinnari.ttf"
  "Poppins-Bold.otf|${t}/dejavu/DejaVuSans-Bold.ttf"
  "Poppins-Regular.otf|${t}/dejavu/DejaVuSans.ttf"
  "PretendardJP-ExtraBold.otf|${o}/noto/NotoSansCJK-Bold.ttc"
  "Quicksand-Bold.ttf|${t}/tlwg/Sawasdee-Bold.ttf"
  "RoadRage-Regular.ttf|${t}/tlwg/Purisa-Bold.ttf"
  "Roboto-Bold.ttf|${t}/tlwg/Garuda-Bold.ttf"
  "Roboto-Regular.ttf|${t}/tlwg/Garuda.ttf"
  "Rubik-Bold.ttf|${t}/tlwg/Loma-Bold.ttf"
  "Rubik-Regular.ttf|${t}/tlwg/Loma.ttf"
  "Sacramento-Regular.ttf|${t}/tlwg/Purisa-Oblique.ttf"
  "SingleDay-Regular.ttf|${t}/tlwg/Purisa.ttf"
  "SourceHanSansCN-Regular#1.otf|${o}/noto/NotoSansCJK-Regular.ttc"
  "Tanugo-TTF-Regular.ttf|${t}/tlwg/Laksaman.ttf"
  "Ubuntu-R.ttf|${t}/tlwg/Garuda.ttf"
  "Ultra.ttf|${t}/tlwg/Norasi-Bold.ttf"
  "WorkSans-Regular.ttf|${t}/tlwg/Garuda.ttf"
  "ZhuqueFangsong-Regular.ttf|${t}/tlwg/Kinnari.ttf"
  "庞门正道标题体免费版.ttf|${t}/tlwg/Loma-Bold.ttf"
  "猫啃网糖圆体(测试版)0.12.ttf|${t}/tlwg/Sawasdee.ttf"
  "站酷快乐体 开源版.ttf|${t}/tlwg/Purisa.ttf"
  "美呗嘿嘿体（全字库）.ttf|${t}/tlwg/Purisa-Bold.ttf"
  "荆南波波黑-Bold.ttf|${t}/tlwg/Garuda-Bold.ttf")

if(FONT_DIR)
  file(MAKE_DIRECTORY "${FONT_DIR}")
  foreach(entry IN LISTS overlay_fonts)
    string(FIND "${entry}" "|" bar)
    string(SUBSTRING "${entry}" 0 ${bar} name)
    math(EXPR from "${bar} + 1")
    string(SUBSTRING "${entry}" ${from} -1 source)
    if(NOT EXISTS "${source}")
      message(WARNING "${source} not found: text overlays lack the font ${name}")
      continue()
    endif()
    file(COPY_FILE "${source}" "${FONT_DIR}/${name}" ONLY_IF_DIFFERENT)
  endforeach()
  file(TOUCH "${STAMP}")
endif()
