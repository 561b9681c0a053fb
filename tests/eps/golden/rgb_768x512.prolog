%!PS-Adobe-3.0 EPSF-3.0
%%Creator: VELOR Lumavue Access Developer Toolkit
%%Pages: 1
%%BoundingBox: 0 0 768 512
%%LanguageLevel: 2
%%EndComments
%%EndProlog
%%Page: 1 1
/picstr 2304 string def
gsave
/cols 768 def
/rows 512 def
72 65536 mul 4915200 div dup
cols mul exch rows mul scale
cols rows 8
[cols 0 0 rows neg 0 rows]
{ currentfile picstr readhexstring pop }
false 3
colorimage
