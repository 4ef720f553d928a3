insert into lbr2.IPM_PHOTOS_ID (
  PHOTO_ID,
  IPM_ID,
  MODIFIED,
 MODIFIER
)
values (
  :PHOTO_ID,
  :IPM_ID,
  timestamp(current date, current time),
  :MODIFIER
)